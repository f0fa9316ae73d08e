// The command line of vorquel-checkd: its own options and the engine's
// (availability/engine_arguments.h), in one table (runtime/option_table.h).
// To add an option: a field below and one Add... call in CheckdOptionTable.
#pragma once

#include <cstdint>
#include <string>

#include "availability/engine_options.h"
#include "runtime/option_table.h"

namespace vorquel::checkd {

struct Options {
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8043;
    unsigned maxConnections = 256;
    unsigned idleTimeoutSeconds = 30;
    unsigned requestTimeoutSeconds = 5;  // for a request's headers, and again for its body
    std::string tokenFile;               // --token-file; empty: made and kept in the config folder
    std::string formClients;             // --form-clients CIDR[,CIDR...]; checked when parsed
    unsigned clientNamesPerMinute = 10'000;  // --client-budget
    bool help = false;
    availability::EngineOptions engine;
};

// The sample registry that ships with the program (for --offline).
std::string DefaultRegistryPath();

// Every option of the program, storing into *options.
OptionTable CheckdOptionTable(Options* options);

// Reads argv[1..argc-1] into *options. Gives false with a one-line message in
// *error on a bad argument.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// HOST:PORT, "[v6-address]:PORT" for IPv6; the port is 0..65535. HOST is a
// numeric address or a host name; digits and dots alone must make an IPv4
// address (999.1.1.1 is no address, and must not be looked up as a name).
bool ParseListenAddress(const std::string& text, std::string* host, std::uint16_t* port);

std::string UsageText();

}  // namespace vorquel::checkd
