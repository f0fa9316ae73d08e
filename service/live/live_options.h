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

// Takes live mode's options out of argv ("--name value" or "--name=value")
// and gives the other arguments, argv[0] first, in *rest for the service's own
// parser. false with a one-line message in *error on a bad value, or when a
// live-mode option comes without --live.
bool SplitLiveArguments(int argc, char** argv, LiveOptions* options, std::vector<const char*>* rest,
                        std::string* error);

// The --help lines of the options above.
const char* LiveUsage();

// The source for --live: data file, overrides and cache file applied. Nothing
// and a message when one of them is unusable.
std::unique_ptr<AvailabilitySource> MakeLiveAvailability(const LiveOptions& options,
                                                         std::string* error);

}  // namespace vorquel::checkd
