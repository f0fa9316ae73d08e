// The registries' options, shared by every program built on the engine (the
// check service, the command line), so they cannot drift apart. They are read
// by engine_arguments.h and turned into an engine by engine_assembly.h.
#pragma once

#include <chrono>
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
    std::string rdapBootstrapFile;  // empty: a kept copy of IANA's, or the bundled one
    std::string rdapBootstrapUrl;   // --rdap-bootstrap-url; empty: IANA's
    bool dns = true;                // --no-dns
    bool rdap = true;               // --no-rdap
    bool whoisFallback = true;      // --no-whois-fallback
    // Where the WHOIS server of a TLD the table does not name is asked for:
    // --whois-referral HOST[:PORT]; none: IANA's, with its answers kept in
    // the cache folder. --no-whois-referral: only the table's suffixes.
    std::optional<WhoisEndpoint> whoisReferral;
    bool whoisReferrals = true;
    std::string cacheFile;  // --cache FILE; empty: DefaultCacheFile()
    bool cache = true;      // --no-cache
    WhoisTuning whois;      // --whois-timeout-ms, --whois-interval-ms, ...
    std::chrono::milliseconds dnsTimeout{3'000};
    std::chrono::milliseconds rdapTimeout{10'000};
    // The time a caller waits for one batch (the service: one form).
    std::chrono::milliseconds pageTimeout{60'000};
    EngineSettings engine;  // --workers, --queue-limit

    // The first option given that only live mode uses (a program may warn
    // that it changes nothing with --offline); empty when none.
    std::string firstLiveOption;
};

// ${XDG_CACHE_HOME:-$HOME/.cache}/vorquel/answers.sqlite, where --cache
// points when not given; empty when neither is set.
std::string DefaultCacheFile();

}  // namespace vorquel::availability
