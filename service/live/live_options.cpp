/*
 * Reads the live-mode command-line options and builds the live source. SplitLiveArguments runs
 * TakeLiveArgument over each argument, storing live options in LiveOptions and passing every other
 * argument on in rest. MakeLiveAvailability then loads the server directory, applies the overrides
 * and opens the cache those options name.
 */
#include "service/live/live_options.h"

#include <algorithm>
#include <charconv>

namespace vorquel::checkd {
namespace {

bool ParseCount(std::string_view text, long max, long* out) {
    long value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number from 0 to max, so "12ms", an empty text and "-5" are all
    // refused.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
        return false;
    }
    *out = value;
    return true;
}

enum class LiveArgument { NotLive, Taken, Bad };

// Looks at argv[*i]; when it is a live-mode option, stores it, moves *i past
// it (and its value) and gives Taken.
LiveArgument TakeLiveArgument(int argc, char** argv, int* i, LiveOptions* options,
                              std::string* error) {
    std::string_view arg = argv[*i];
    // The flag is the text before any '=', so "--cache=a.db" and "--cache a.db" both match
    // --cache.
    std::string_view flag = arg.substr(0, arg.find('='));
    if (flag == "--live") {
        // --live is a bare switch, so "--live=1" is rejected rather than passed on.
        if (flag.size() != arg.size()) {
            *error = "--live takes no value";
            return LiveArgument::Bad;
        }
        options->enabled = true;
        ++*i;
        return LiveArgument::Taken;
    }
    static constexpr std::string_view kWithValue[] = {
        "--whois-server",    "--whois-servers",     "--cache",         "--whois-timeout-ms",
        "--page-timeout-ms", "--whois-interval-ms", "--whois-retries", "--retry-backoff-ms"};
    bool known = false;
    for (std::string_view f : kWithValue) {
        known = known || f == flag;
    }
    // Anything not listed, unknown flags and plain words alike, is left for rest.
    if (!known) {
        return LiveArgument::NotLive;
    }
    std::string_view value;
    int used = 1;
    // A value joined by '=' uses one argument. Otherwise the next argument is taken as the value
    // whatever it holds, even one starting with "--", and two arguments are used.
    if (flag.size() != arg.size()) {
        value = arg.substr(flag.size() + 1);
    } else if (*i + 1 < argc) {
        value = argv[*i + 1];
        used = 2;
    } else {
        *error = std::string(flag) + " needs a value";
        return LiveArgument::Bad;
    }
    // Parses the value as milliseconds from 0 to max, and on failure sets an error naming the
    // flag.
    auto milliseconds = [&](long max, std::chrono::milliseconds* out) {
        long ms = 0;
        if (!ParseCount(value, max, &ms)) {
            *error =
                std::string(flag) + ": expected milliseconds, got '" + std::string(value) + "'";
            return false;
        }
        *out = std::chrono::milliseconds(ms);
        return true;
    };
    // Every millisecond option is capped at an hour, 3,600,000 ms.
    constexpr long kHour = 3'600'000;
    if (flag == "--whois-server") {
        // Overrides are kept in the order given, and MakeLiveAvailability applies them in that
        // order.
        options->overrides.emplace_back(value);
    } else if (flag == "--whois-servers") {
        options->serversFile = value;
    } else if (flag == "--cache") {
        options->cacheFile = value;
    } else if (flag == "--whois-timeout-ms") {
        if (!milliseconds(kHour, &options->tuning.queryTimeout)) {
            return LiveArgument::Bad;
        }
    } else if (flag == "--page-timeout-ms") {
        if (!milliseconds(kHour, &options->tuning.pageTimeout)) {
            return LiveArgument::Bad;
        }
    } else if (flag == "--whois-interval-ms") {
        // The value is parsed into a local first, so the optional stays unset when the value is
        // bad.
        std::chrono::milliseconds interval{};
        if (!milliseconds(kHour, &interval)) {
            return LiveArgument::Bad;
        }
        options->tuning.interval = interval;
    } else if (flag == "--retry-backoff-ms") {
        if (!milliseconds(kHour, &options->tuning.retryBackoff)) {
            return LiveArgument::Bad;
        }
    } else {  // --whois-retries
        long retries = 0;
        // Retries are capped at 10. Ask doubles the backoff per attempt, so the longest wait
        // before a try is retryBackoff times 512.
        if (!ParseCount(value, 10, &retries)) {
            *error = "--whois-retries: expected 0 to 10, got '" + std::string(value) + "'";
            return LiveArgument::Bad;
        }
        options->tuning.retries = static_cast<int>(retries);
    }
    *i += used;
    return LiveArgument::Taken;
}

}  // namespace

bool SplitLiveArguments(int argc, char** argv, LiveOptions* options, std::vector<const char*>* rest,
                        std::string* error) {
    // rest starts with the program name, or empty when argc is 0.
    rest->assign(argv, argv + std::min(argc, 1));
    bool anyLiveOption = false;
    std::string firstOption;
    for (int i = 1; i < argc;) {
        int at = i;
        switch (TakeLiveArgument(argc, argv, &i, options, error)) {
            case LiveArgument::Bad:
                return false;
            case LiveArgument::Taken:
                // The first option other than --live is remembered for the error below.
                if (std::string_view(argv[at]) != "--live" && firstOption.empty()) {
                    firstOption = argv[at];
                }
                anyLiveOption = true;
                break;
            case LiveArgument::NotLive:
                // Only a non-live argument advances i here, because TakeLiveArgument has already
                // moved i past what it took.
                rest->push_back(argv[i++]);
                break;
        }
    }
    // The check runs after all arguments, so --live may come after its options, and "--cache=x.db"
    // alone gives "--cache needs --live".
    if (anyLiveOption && !options->enabled) {
        *error = firstOption.substr(0, firstOption.find('=')) + " needs --live";
        return false;
    }
    return true;
}

const char* LiveUsage() {
    return "\n"
           "Live mode (the registries' WHOIS servers instead of a registry file):\n"
           "  --live                     decide by asking the registries' WHOIS servers\n"
           "  --whois-server SUFFIX=HOST[:PORT]\n"
           "                             send the queries for SUFFIX (.com, .cn, ...) to HOST\n"
           "                             (port 43 unless given); repeatable\n"
           "  --whois-servers FILE       servers and answer patterns (default: the bundled\n"
           "                             data/whois-servers.conf)\n"
           "  --cache FILE               keep answers across restarts in this SQLite file\n"
           "  --whois-timeout-ms N       time allowed to one WHOIS query (default 10000)\n"
           "  --page-timeout-ms N        time allowed to one whole form (default 60000)\n"
           "  --whois-interval-ms N      least time between queries to one server\n"
           "                             (default per server: 1000 for CNNIC, 200 otherwise)\n"
           "  --whois-retries N          tries after a time-out or refusal (default 2)\n"
           "  --retry-backoff-ms N       wait before the first retry, doubled after (default "
           "1000)\n";
}

std::unique_ptr<AvailabilitySource> MakeLiveAvailability(const LiveOptions& options,
                                                         std::string* error) {
    WhoisDirectory directory;
    // The directory comes from the default file unless one was given. Each override is then
    // applied over it, and the first failure stops with its error, prefixed with the flag for an
    // override.
    std::string file =
        options.serversFile.empty() ? DefaultWhoisServersFile() : options.serversFile;
    if (!LoadWhoisDirectory(file, &directory, error)) {
        return nullptr;
    }
    for (const std::string& spec : options.overrides) {
        if (!OverrideWhoisServer(spec, &directory, error)) {
            *error = "--whois-server: " + *error;
            return nullptr;
        }
    }
    auto cache = std::make_shared<AnswerCache>();
    // Persist is called only when a cache file was given, and its failure returns null with the
    // error it set.
    if (!options.cacheFile.empty() && !cache->Persist(options.cacheFile, error)) {
        return nullptr;
    }
    return std::make_unique<LiveAvailability>(std::move(directory), options.tuning,
                                              std::move(cache));
}

}  // namespace vorquel::checkd
