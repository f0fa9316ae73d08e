// The registries' options, shared by every program built on the engine (the
// check service, the command line), so they cannot drift apart: one parser,
// one help text, one function that builds the engine from them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "availability/engine.h"
#include "availability/whois_layer.h"

namespace vorquel::availability {

struct EngineOptions {
    // --offline FILE / --registry FILE: decide from this sample registry, ask nobody.
    std::optional<std::string> offlineRegistry;
    // SUFFIX=HOST[:PORT] / SUFFIX=URL, repeatable; checked when parsed.
    std::vector<std::string> dnsServers;
    std::vector<std::string> rdapServers;
    std::vector<std::string> whoisServers;
    std::string whoisServersFile;   // empty: the bundled whois-servers.conf
    std::string rdapBootstrapFile;  // empty: the bundled rdap-bootstrap.json
    bool dns = true;                // --no-dns
    bool rdap = true;               // --no-rdap
    bool whoisFallback = true;      // --no-whois-fallback
    std::string cacheFile;          // --cache FILE; empty: DefaultCacheFile()
    bool cache = true;              // --no-cache
    WhoisTuning whois;              // --whois-timeout-ms, --whois-interval-ms, ...
    std::chrono::milliseconds dnsTimeout{3'000};
    std::chrono::milliseconds rdapTimeout{10'000};
    // The time a caller waits for one batch (the service: one form).
    std::chrono::milliseconds pageTimeout{60'000};
    EngineSettings engine;  // --workers, --queue-limit

    // The first option given that only live mode uses (a program may warn
    // that it changes nothing with --offline); empty when none.
    std::string firstLiveOption;
};

enum class ArgumentUse { NotOurs, Taken, Bad };

// Looks at argv[*i] ("--name value" or "--name=value"); when it is one of the
// engine's options, stores it, moves *i past it (and its value) and gives
// Taken; a bad value gives Bad and a one-line message in *error.
ArgumentUse TakeEngineArgument(int argc, const char* const* argv, int* i, EngineOptions* options,
                               std::string* error);

// Takes every engine option out of argv and gives the others, argv[0] first,
// in *rest for the program's own parser.
bool SplitEngineArguments(int argc, const char* const* argv, EngineOptions* options,
                          std::vector<const char*>* rest, std::string* error);

// The --help block of the options above.
const char* EngineUsage();

// ${XDG_CACHE_HOME:-$HOME/.cache}/vorquel/answers.sqlite; empty when neither is set.
std::string DefaultCacheFile();

// The engine the options describe: the sample registry alone, or the live
// layers with their endpoints and the cache file (created with its folder).
// *summary gets one line for the start-up log. Nothing and a message when a
// file is unusable.
std::unique_ptr<Engine> MakeEngine(const EngineOptions& options, std::string* summary,
                                   std::string* error);

}  // namespace vorquel::availability
