// The command line of vorquel-checkd.
#pragma once

#include <cstdint>
#include <string>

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
};

// The sample registry that ships with the program (for --offline).
std::string DefaultRegistryPath();

// Reads argv[1..argc-1] into *options ("--name value" or "--name=value"); the
// engine's options are taken out before (see availability/engine_arguments.h).
// Gives false with a one-line message in *error on a bad argument.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// Splits HOST:PORT ("[v6-address]:PORT" for IPv6); the port is 0..65535.
bool ParseListenAddress(const std::string& text, std::string* host, std::uint16_t* port);

std::string UsageText();

}  // namespace vorquel::checkd
