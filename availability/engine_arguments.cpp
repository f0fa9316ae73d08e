#include "availability/engine_arguments.h"

#include <string_view>

#include "availability/endpoint_spec.h"
#include "availability/fetch_target.h"
#include "availability/whois_wording.h"
#include "runtime/whole_number.h"

namespace vorquel::availability {
namespace {

constexpr long kHourMs = 3'600'000;

bool CheckEndpointSpec(std::string_view spec, std::string* why) {
    EndpointSpec ignored;
    return ParseEndpointSpec(spec, &ignored, why);
}

}  // namespace

ArgumentUse TakeEngineArgument(int argc, const char* const* argv, int* i, EngineOptions* options,
                               std::string* error) {
    std::string_view arg = argv[*i];
    if (!arg.starts_with("--")) {
        return ArgumentUse::NotOurs;
    }
    std::size_t eq = arg.find('=');
    std::string_view flag = arg.substr(0, eq);
    bool inlineValue = eq != std::string_view::npos;
    std::string name(flag);

    // Switches.
    struct Switch {
        std::string_view flag;
        bool* target;
        bool value;
        bool liveOnly;
    };
    bool ignored = false;
    const Switch switches[] = {
        {"--live", &ignored, true, false},  // live is the default; kept for old scripts
        {"--no-dns", &options->dns, false, true},
        {"--no-rdap", &options->rdap, false, true},
        {"--no-whois-fallback", &options->whoisFallback, false, true},
        {"--no-whois-referral", &options->whoisReferrals, false, true},
        {"--no-cache", &options->cache, false, true},
    };
    for (const Switch& s : switches) {
        if (flag == s.flag) {
            if (inlineValue) {
                *error = name + " takes no value";
                return ArgumentUse::Bad;
            }
            *s.target = s.value;
            if (s.liveOnly && options->firstLiveOption.empty()) {
                options->firstLiveOption = name;
            }
            ++*i;
            return ArgumentUse::Taken;
        }
    }

    static constexpr std::string_view kWithValue[] = {
        "--offline",        "--registry",           "--dns-server",      "--rdap-server",
        "--rdap-bootstrap", "--rdap-bootstrap-url", "--whois-server",    "--whois-servers",
        "--cache",          "--whois-timeout-ms",   "--page-timeout-ms", "--whois-interval-ms",
        "--whois-retries",  "--retry-backoff-ms",   "--dns-timeout-ms",  "--rdap-timeout-ms",
        "--workers",        "--queue-limit",        "--whois-referral"};
    bool known = false;
    for (std::string_view f : kWithValue) {
        known = known || f == flag;
    }
    if (!known) {
        return ArgumentUse::NotOurs;
    }
    std::string_view value;
    int used = 1;
    if (inlineValue) {
        value = arg.substr(eq + 1);
    } else if (*i + 1 < argc) {
        value = argv[*i + 1];
        used = 2;
    } else {
        *error = name + " needs a value";
        return ArgumentUse::Bad;
    }
    auto milliseconds = [&](std::chrono::milliseconds* out) {
        long ms = 0;
        if (!ParseWholeNumber(value, 0, kHourMs, &ms)) {
            *error = name + ": expected milliseconds from 0 to 3600000, got '" +
                     std::string(value) + "'";
            return false;
        }
        *out = std::chrono::milliseconds(ms);
        return true;
    };
    auto count = [&](long min, long max, long* out) {
        if (!ParseWholeNumber(value, min, max, out)) {
            *error = name + ": expected a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got '" + std::string(value) + "'";
            return false;
        }
        return true;
    };
    bool liveOnly = true;
    std::string why;
    if (flag == "--offline" || flag == "--registry") {
        if (value.empty()) {
            *error = name + " needs a file name";
            return ArgumentUse::Bad;
        }
        options->offlineRegistry = std::string(value);
        liveOnly = false;
    } else if (flag == "--dns-server" || flag == "--whois-server") {
        if (!CheckEndpointSpec(value, &why)) {
            *error = name + ": " + why;
            return ArgumentUse::Bad;
        }
        (flag == "--dns-server" ? options->dnsServers : options->whoisServers).emplace_back(value);
    } else if (flag == "--rdap-server") {
        if (!CheckUrlSpec(value, &why)) {
            *error = name + ": " + why;
            return ArgumentUse::Bad;
        }
        options->rdapServers.emplace_back(value);
    } else if (flag == "--whois-referral") {
        WhoisEndpoint referral;
        if (!ParseWhoisEndpoint(value, &referral, &why)) {
            *error = name + ": expected HOST[:PORT], " + why + " in '" + std::string(value) + "'";
            return ArgumentUse::Bad;
        }
        options->whoisReferral = std::move(referral);
    } else if (flag == "--whois-servers") {
        options->whoisServersFile = std::string(value);
    } else if (flag == "--rdap-bootstrap-url") {
        const std::optional<FetchTarget> target = ParseFetchTarget(value);
        if (!target || !MayFetch(*target)) {
            *error = name + ": expected an https:// URL (plain http only to a loopback address), " +
                     "got '" + std::string(value) + "'";
            return ArgumentUse::Bad;
        }
        options->rdapBootstrapUrl = std::string(value);
    } else if (flag == "--rdap-bootstrap") {
        if (value.empty()) {
            *error = name + " needs a file name";
            return ArgumentUse::Bad;
        }
        options->rdapBootstrapFile = std::string(value);
    } else if (flag == "--cache") {
        if (value.empty()) {
            *error = name + " needs a file name";
            return ArgumentUse::Bad;
        }
        options->cacheFile = std::string(value);
    } else if (flag == "--whois-timeout-ms") {
        if (!milliseconds(&options->whois.queryTimeout)) {
            return ArgumentUse::Bad;
        }
    } else if (flag == "--page-timeout-ms") {
        if (!milliseconds(&options->pageTimeout)) {
            return ArgumentUse::Bad;
        }
        liveOnly = false;
    } else if (flag == "--whois-interval-ms") {
        std::chrono::milliseconds interval{};
        if (!milliseconds(&interval)) {
            return ArgumentUse::Bad;
        }
        options->whois.interval = interval;
    } else if (flag == "--retry-backoff-ms") {
        if (!milliseconds(&options->whois.retryBackoff)) {
            return ArgumentUse::Bad;
        }
    } else if (flag == "--dns-timeout-ms") {
        if (!milliseconds(&options->dnsTimeout)) {
            return ArgumentUse::Bad;
        }
    } else if (flag == "--rdap-timeout-ms") {
        if (!milliseconds(&options->rdapTimeout)) {
            return ArgumentUse::Bad;
        }
    } else if (flag == "--whois-retries") {
        long retries = 0;
        if (!count(0, 10, &retries)) {
            return ArgumentUse::Bad;
        }
        options->whois.retries = static_cast<int>(retries);
    } else if (flag == "--workers") {
        long workers = 0;
        if (!count(1, 256, &workers)) {
            return ArgumentUse::Bad;
        }
        options->engine.workers = static_cast<std::size_t>(workers);
        liveOnly = false;
    } else {  // --queue-limit
        long limit = 0;
        if (!count(1, 1'000'000, &limit)) {
            return ArgumentUse::Bad;
        }
        options->engine.queueLimit = static_cast<std::size_t>(limit);
        liveOnly = false;
    }
    if (liveOnly && options->firstLiveOption.empty()) {
        options->firstLiveOption = name;
    }
    *i += used;
    return ArgumentUse::Taken;
}

bool SplitEngineArguments(int argc, const char* const* argv, EngineOptions* options,
                          std::vector<const char*>* rest, std::string* error) {
    rest->assign(argv, argv + std::min(argc, 1));
    for (int i = 1; i < argc;) {
        switch (TakeEngineArgument(argc, argv, &i, options, error)) {
            case ArgumentUse::Bad:
                return false;
            case ArgumentUse::Taken:
                break;
            case ArgumentUse::NotOurs:
                rest->push_back(argv[i++]);
                break;
        }
    }
    return true;
}

const char* EngineUsage() {
    return "\n"
           "Where answers come from (live by default: the registries themselves):\n"
           "  --offline FILE, --registry FILE\n"
           "                             decide from a sample registry file instead (one\n"
           "                             registered domain per line; every other domain\n"
           "                             counts as free): sample results, nobody is asked\n"
           "  --dns-server SUFFIX=HOST[:PORT]\n"
           "                             ask HOST for the delegations under SUFFIX instead of\n"
           "                             the suffix's own name servers; repeatable\n"
           "  --rdap-server SUFFIX=URL   RDAP base URL for SUFFIX (https; plain http only to\n"
           "                             a loopback address); repeatable\n"
           "  --rdap-bootstrap FILE      which RDAP service answers for which suffix, as an\n"
           "                             RDAP bootstrap file; nothing is downloaded (default:\n"
           "                             IANA's, kept in the cache folder and fetched again\n"
           "                             at most once a day; the bundled snapshot without it)\n"
           "  --rdap-bootstrap-url URL   fetch the bootstrap file from URL instead of IANA\n"
           "                             (https; plain http only to a loopback address)\n"
           "  --whois-server SUFFIX=HOST[:PORT]\n"
           "                             send the WHOIS queries for SUFFIX to HOST (port 43\n"
           "                             unless given); repeatable\n"
           "  --whois-servers FILE       WHOIS servers and answer wordings (default: the\n"
           "                             bundled whois-servers.conf)\n"
           "  --whois-referral HOST[:PORT]\n"
           "                             ask HOST, not whois.iana.org, for the WHOIS server\n"
           "                             of a top-level domain the table does not name\n"
           "  --no-whois-referral        WHOIS only for the suffixes the table names\n"
           "  --no-dns                   skip the DNS delegation check\n"
           "  --no-rdap                  skip RDAP; WHOIS decides where it has a server\n"
           "  --no-whois-fallback        no WHOIS when a suffix's RDAP server is unreachable\n"
           "  --cache FILE               the answer cache, a regular file (default\n"
           "                             ${XDG_CACHE_HOME:-~/.cache}/vorquel/answers.sqlite;\n"
           "                             a run naming servers of its own leaves it alone)\n"
           "  --no-cache                 keep answers in memory only\n"
           "  --dns-timeout-ms N         time allowed to one DNS question (default 3000)\n"
           "  --rdap-timeout-ms N        time allowed to one RDAP request (default 10000)\n"
           "  --whois-timeout-ms N       time allowed to one WHOIS query (default 10000)\n"
           "  --whois-interval-ms N      least time between queries to one WHOIS server\n"
           "                             (default per server: 200 for .com .net .org, 1000 "
           "otherwise)\n"
           "  --whois-retries N          WHOIS tries after a time-out or refusal (default 2)\n"
           "  --retry-backoff-ms N       wait before the first retry, doubled after\n"
           "                             (default 1000)\n"
           "  --page-timeout-ms N        time allowed to one batch of domains (default 60000)\n"
           "  --workers N                domains decided at once (default 16)\n"
           "  --queue-limit N            domains waiting at most; beyond, callers are told\n"
           "                             to come back later (default 1024)\n"
           "--live is accepted and changes nothing.\n";
}

}  // namespace vorquel::availability
