#include "availability/engine_options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <arpa/inet.h>

#include "availability/answer_cache.h"
#include "availability/cache_choice.h"
#include "availability/dns_delegation.h"
#include "availability/offline_registry.h"
#include "availability/rdap_client.h"

namespace vorquel::availability {
namespace {

constexpr long kHourMs = 3'600'000;

bool ParseNumber(std::string_view text, long min, long max, long* out) {
    long value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        return false;
    }
    *out = value;
    return true;
}

bool IsLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

struct EndpointSpec {
    std::string suffix;
    std::string host;
    std::uint16_t port = 0;  // 0: not given
};

// SUFFIX=HOST[:PORT]: a suffix, a host, and a port from 1 to 65535 when given.
bool ParseEndpointSpec(std::string_view spec, EndpointSpec* out, std::string* why) {
    std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *why = "expected SUFFIX=HOST[:PORT], got '" + std::string(spec) + "'";
        return false;
    }
    std::string_view address = spec.substr(eq + 1);
    std::string_view host = address;
    std::string_view port;
    if (address.starts_with('[')) {
        std::size_t close = address.find(']');
        if (close == std::string_view::npos) {
            *why = "unclosed [ in '" + std::string(address) + "'";
            return false;
        }
        host = address.substr(1, close - 1);
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                *why = "expected :PORT after ] in '" + std::string(address) + "'";
                return false;
            }
            port = rest.substr(1);
            if (port.empty()) {
                *why = "bad port in '" + std::string(spec) + "'";
                return false;
            }
        }
    } else if (std::size_t colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (port.empty()) {
            *why = "bad port in '" + std::string(spec) + "'";
            return false;
        }
    }
    long value = 0;
    if (host.empty()) {
        *why = "no host in '" + std::string(spec) + "'";
        return false;
    }
    if (!port.empty() && !ParseNumber(port, 1, 65535, &value)) {
        *why = "bad port in '" + std::string(spec) + "'";
        return false;
    }
    out->suffix = std::string(spec.substr(0, eq));
    out->host = std::string(host);
    out->port = static_cast<std::uint16_t>(value);
    return true;
}

bool CheckEndpointSpec(std::string_view spec, std::string* why) {
    EndpointSpec ignored;
    return ParseEndpointSpec(spec, &ignored, why);
}

// The DNS layer's options: --dns-server names servers by numeric address only
// (the layer asks them directly, without a resolver).
bool MakeDnsOptions(const EngineOptions& options, DnsOptions* dns, std::string* error) {
    dns->tryTimeout = options.dnsTimeout;
    for (const std::string& spec : options.dnsServers) {
        EndpointSpec e;
        std::string why;
        in6_addr any{};
        if (!ParseEndpointSpec(spec, &e, &why)) {
            *error = "--dns-server: " + why;
            return false;
        }
        if (inet_pton(AF_INET, e.host.c_str(), &any) != 1 &&
            inet_pton(AF_INET6, e.host.c_str(), &any) != 1) {
            *error = "--dns-server: a numeric address is needed, not '" + e.host + "'";
            return false;
        }
        dns->servers[e.suffix].push_back(
            DnsServer{e.host, e.port == 0 ? std::uint16_t{53} : e.port});
    }
    return true;
}

// SUFFIX=URL: https, or plain http to a loopback host only (for tests and
// local mirrors; answers over plain http elsewhere could be forged on the way).
bool CheckUrlSpec(std::string_view spec, std::string* why) {
    std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *why = "expected SUFFIX=URL, got '" + std::string(spec) + "'";
        return false;
    }
    std::string_view url = spec.substr(eq + 1);
    if (url.starts_with("https://") && url.size() > 8) {
        return true;
    }
    if (url.starts_with("http://")) {
        std::string_view hostPort = url.substr(7, url.find('/', 7) - 7);
        std::string_view host = hostPort;
        if (hostPort.starts_with('[')) {
            host = hostPort.substr(0, hostPort.find(']') + 1);
        } else {
            host = hostPort.substr(0, hostPort.find(':'));
        }
        if (IsLoopbackHost(host)) {
            return true;
        }
        *why = "plain http only to a loopback address, not '" + std::string(url) + "'";
        return false;
    }
    *why = "expected an https:// URL, got '" + std::string(url) + "'";
    return false;
}

// The RDAP layer's options: the bootstrap file and the --rdap-server base URLs
// (already checked when parsed).
RdapOptions MakeRdapOptions(const EngineOptions& options) {
    RdapOptions rdap;
    rdap.bootstrapFile = options.rdapBootstrapFile;
    rdap.attemptTimeout = options.rdapTimeout;
    rdap.connectTimeout = std::min(rdap.connectTimeout, options.rdapTimeout);
    for (const std::string& spec : options.rdapServers) {
        const std::size_t eq = spec.find('=');
        rdap.baseUrls[spec.substr(0, eq)] = spec.substr(eq + 1);
    }
    return rdap;
}

// "com net org" for the log; a long list (a full bootstrap file) by its count.
std::string DescribeSuffixes(const std::vector<std::string>& suffixes) {
    constexpr std::size_t kListedAtMost = 10;
    if (suffixes.size() > kListedAtMost) {
        return std::to_string(suffixes.size()) + " suffixes";
    }
    std::string text;
    for (const std::string& s : suffixes) {
        text += (text.empty() ? "" : " ") + s;
    }
    return text;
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
        "--offline",          "--registry",        "--dns-server",        "--rdap-server",
        "--rdap-bootstrap",   "--whois-server",    "--whois-servers",     "--cache",
        "--whois-timeout-ms", "--page-timeout-ms", "--whois-interval-ms", "--whois-retries",
        "--retry-backoff-ms", "--dns-timeout-ms",  "--rdap-timeout-ms",   "--workers",
        "--queue-limit"};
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
        if (!ParseNumber(value, 0, kHourMs, &ms)) {
            *error = name + ": expected milliseconds from 0 to 3600000, got '" +
                     std::string(value) + "'";
            return false;
        }
        *out = std::chrono::milliseconds(ms);
        return true;
    };
    auto count = [&](long min, long max, long* out) {
        if (!ParseNumber(value, min, max, out)) {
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
    } else if (flag == "--whois-servers") {
        options->whoisServersFile = std::string(value);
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
           "                             RDAP bootstrap file (default: the bundled\n"
           "                             rdap-bootstrap.json)\n"
           "  --whois-server SUFFIX=HOST[:PORT]\n"
           "                             send the WHOIS queries for SUFFIX to HOST (port 43\n"
           "                             unless given); repeatable\n"
           "  --whois-servers FILE       WHOIS servers and answer wordings (default: the\n"
           "                             bundled whois-servers.conf)\n"
           "  --no-dns                   skip the DNS delegation check\n"
           "  --no-rdap                  skip RDAP; WHOIS decides where it has a server\n"
           "  --no-whois-fallback        no WHOIS when a suffix's RDAP server is unreachable\n"
           "  --cache FILE               the answer cache (default\n"
           "                             ${XDG_CACHE_HOME:-~/.cache}/vorquel/answers.sqlite)\n"
           "  --no-cache                 keep answers in memory only\n"
           "  --dns-timeout-ms N         time allowed to one DNS question (default 3000)\n"
           "  --rdap-timeout-ms N        time allowed to one RDAP request (default 10000)\n"
           "  --whois-timeout-ms N       time allowed to one WHOIS query (default 10000)\n"
           "  --whois-interval-ms N      least time between queries to one WHOIS server\n"
           "                             (default per server: 1000 for CNNIC, 200 otherwise)\n"
           "  --whois-retries N          WHOIS tries after a time-out or refusal (default 2)\n"
           "  --retry-backoff-ms N       wait before the first retry, doubled after\n"
           "                             (default 1000)\n"
           "  --page-timeout-ms N        time allowed to one batch of domains (default 60000)\n"
           "  --workers N                domains decided at once (default 16)\n"
           "  --queue-limit N            domains waiting at most; beyond, callers are told\n"
           "                             to come back later (default 1024)\n"
           "--live is accepted and changes nothing.\n";
}

std::string DefaultCacheFile() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".cache";
    } else {
        return {};
    }
    return (base / "vorquel" / "answers.sqlite").string();
}

std::unique_ptr<Engine> MakeEngine(const EngineOptions& options, std::string* summary,
                                   std::string* error) {
    EngineLayers layers;
    EngineSettings settings = options.engine;
    settings.whoisFallback = options.whoisFallback;
    if (options.offlineRegistry) {
        std::shared_ptr<OfflineRegistry> registry =
            OfflineRegistry::Load(*options.offlineRegistry, error);
        if (!registry) {
            return nullptr;
        }
        *summary = "offline: sample registry " + *options.offlineRegistry + ", " +
                   std::to_string(registry->Size()) + " domains (results are samples)";
        layers.offline = std::move(registry);
        return std::make_unique<Engine>(std::move(layers), settings);
    }

    WhoisDirectory directory;
    std::string file =
        options.whoisServersFile.empty() ? DefaultWhoisServersFile() : options.whoisServersFile;
    if (!LoadWhoisDirectory(file, &directory, error)) {
        return nullptr;
    }
    for (const std::string& spec : options.whoisServers) {
        if (!OverrideWhoisServer(spec, &directory, error)) {
            *error = "--whois-server: " + *error;
            return nullptr;
        }
    }
    layers.whois = std::make_shared<WhoisLayer>(std::move(directory), options.whois);

    std::string cacheNote;
    std::shared_ptr<AnswerCache> cache = OpenAnswerCache(options, &cacheNote, error);
    if (!cache) {
        return nullptr;
    }
    layers.cache = std::move(cache);

    std::string sources = "WHOIS";
    if (options.rdap) {
        auto rdap = std::make_shared<RdapClient>(MakeRdapOptions(options));
        std::string note;
        if (!rdap->Loaded()) {
            // Without the bootstrap file .com, .net and .org would quietly go to
            // WHOIS, the protocol their registries are retiring: refuse to start,
            // unless the user named RDAP servers, who then gets RDAP for those and
            // is told in the start-up line what was not read.
            if (options.rdapServers.empty()) {
                *error = "RDAP bootstrap file: " + rdap->LoadError() +
                         "; give --rdap-bootstrap FILE, --rdap-server SUFFIX=URL or --no-rdap";
                return nullptr;
            }
            note = ", bootstrap file not used: " + rdap->LoadError();
        }
        layers.rdapCovers = [rdap](std::string_view suffix) { return rdap->Covers(suffix); };
        layers.rdap = [rdap](std::string_view domain, std::string_view suffix,
                             Clock::time_point deadline, std::stop_token stop) {
            return rdap->Check(domain, suffix, deadline, std::move(stop));
        };
        sources = "RDAP for " + DescribeSuffixes(rdap->CoveredSuffixes()) + note + ", " + sources;
    }
    if (options.dns) {
        DnsOptions dnsOptions;
        if (!MakeDnsOptions(options, &dnsOptions, error)) {
            return nullptr;
        }
        auto dns = std::make_shared<DnsDelegation>(std::move(dnsOptions));
        layers.dns = [dns](std::string_view domain, std::string_view suffix,
                           Clock::time_point deadline, std::stop_token stop) {
            return dns->Check(domain, suffix, deadline, std::move(stop));
        };
        sources = "DNS delegation, " + sources;
    }
    *summary = "live: asking the registries (" + sources + "), " + cacheNote;
    return std::make_unique<Engine>(std::move(layers), settings);
}

}  // namespace vorquel::availability
