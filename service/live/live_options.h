// The command-line options of live mode, for vorquel-checkd's main.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/live/live_availability.h"

namespace vorquel::checkd {

struct LiveOptions {
    bool enabled = false;                // --live
    std::string serversFile;             // --whois-servers FILE; empty: the bundled data file
    std::vector<std::string> overrides;  // --whois-server SUFFIX=HOST[:PORT], repeatable
    std::string cacheFile;               // --cache FILE; empty: memory only
    LiveTuning tuning;                   // --whois-timeout-ms, --page-timeout-ms, ...
};

enum class LiveArgument { NotLive, Taken, Bad };

// Looks at argv[*i]; when it is a live-mode option, stores it (with its value,
// given as the next argument or after '='), moves *i past it and gives Taken.
// Bad comes with a message in *error; NotLive leaves everything untouched.
LiveArgument TakeLiveArgument(int argc, char** argv, int* i, LiveOptions* options,
                              std::string* error);

// The --help lines of the options above.
const char* LiveUsage();

// The source for --live: data file, overrides and cache file applied. Nothing
// and a message when one of them is unusable.
std::unique_ptr<AvailabilitySource> MakeLiveAvailability(const LiveOptions& options,
                                                         std::string* error);

}  // namespace vorquel::checkd
