#include "availability/engine_assembly.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <arpa/inet.h>

#include "availability/answer_cache.h"
#include "availability/cache_choice.h"
#include "availability/cache_folder.h"
#include "availability/dns_delegation.h"
#include "availability/endpoint_spec.h"
#include "availability/offline_registry.h"
#include "availability/rdap_bootstrap_store.h"
#include "availability/rdap_client.h"
#include "availability/registry_suffix.h"
#include "availability/run_pacing.h"
#include "availability/whois_layer.h"

namespace vorquel::availability {
namespace {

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

// The bootstrap the options name: their file, or a copy of IANA's (or of
// --rdap-bootstrap-url's) kept fresh in the cache folder.
BootstrapInUse LoadRdapBootstrap(const EngineOptions& options) {
    BootstrapSource source;
    source.file = options.rdapBootstrapFile;
    if (!options.rdapBootstrapUrl.empty()) {
        source.url = options.rdapBootstrapUrl;
    }
    source.cacheFolder = DefaultCacheFolder();
    return LoadBootstrap(source, std::chrono::system_clock::now());
}

// "; RDAP bootstrap: bundled snapshot /usr/share/vorquel/rdap-bootstrap.json,
// published 2026-06-26T00:00:00Z, 20 suffixes" and what went wrong fetching it.
std::string DescribeBootstrap(const BootstrapInUse& bootstrap) {
    std::string text = "; RDAP bootstrap: " + bootstrap.origin;
    if (!bootstrap.bootstrap->Publication().empty()) {
        text += ", published " + bootstrap.bootstrap->Publication();
    }
    const std::size_t covered = bootstrap.bootstrap->size();
    text += ", " + std::to_string(covered) + (covered == 1 ? " suffix" : " suffixes");
    if (!bootstrap.trouble.empty()) {
        text += " (" + bootstrap.trouble + ")";
    }
    return text;
}

// IANA's referrals are kept a week in the cache folder, beside the answers,
// so the next runs need not ask again. As with the answers, a run that names
// endpoints of its own (a referral server, a test's mirror) keeps them in
// memory only, never mixed in with the registries' own.
std::optional<WhoisReferralOptions> MakeWhoisReferralOptions(const EngineOptions& options) {
    if (!options.whoisReferrals) {
        return std::nullopt;
    }
    WhoisReferralOptions referral;
    if (options.whoisReferral) {
        referral.iana = *options.whoisReferral;
    } else if (options.cache && FirstEndpointOption(options).empty()) {
        std::string answers = DefaultCacheFile();
        if (!answers.empty()) {
            referral.file =
                (std::filesystem::path(answers).parent_path() / kWhoisReferralsFileName).string();
        }
    }
    return referral;
}

}  // namespace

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
    std::optional<RunPacing> runPacing = MakeRunPacing(options, error);
    if (!runPacing) {
        return nullptr;
    }
    std::shared_ptr<PacingBoard> pacing = runPacing->board;
    layers.pacing = pacing;
    layers.keepRates = std::move(runPacing->keeper);
    layers.whois = std::make_shared<WhoisLayer>(std::move(directory), options.whois,
                                                MakeWhoisReferralOptions(options), pacing);

    std::string cacheNote;
    std::shared_ptr<AnswerCache> cache = OpenAnswerCache(options, &cacheNote, error);
    if (!cache) {
        return nullptr;
    }
    layers.cache = std::move(cache);

    std::string sources = "WHOIS";
    std::string bootstrapNote;
    if (options.rdap) {
        RdapOptions rdapOptions = MakeRdapOptions(options);
        BootstrapInUse bootstrap = LoadRdapBootstrap(options);
        std::string note;
        if (!bootstrap.bootstrap) {
            // Without the bootstrap file .com, .net and .org would quietly go to
            // WHOIS, the protocol their registries are retiring: refuse to start,
            // unless the user named RDAP servers, who then gets RDAP for those and
            // is told in the start-up line what was not read.
            if (options.rdapServers.empty()) {
                *error = "RDAP bootstrap file: " + bootstrap.error +
                         "; give --rdap-bootstrap FILE, --rdap-server SUFFIX=URL or --no-rdap";
                return nullptr;
            }
            note = ", bootstrap file not used: " + bootstrap.error;
            rdapOptions.bootstrap = std::make_shared<const RdapBootstrap>();
        } else {
            rdapOptions.bootstrap = bootstrap.bootstrap;
            bootstrapNote = DescribeBootstrap(bootstrap);
        }
        rdapOptions.pacing = pacing;
        auto rdap = std::make_shared<RdapClient>(std::move(rdapOptions));
        layers.rdapCovers = [rdap](std::string_view suffix) { return rdap->Covers(suffix); };
        layers.rdapSuffixes = [rdap] { return rdap->CoveredSuffixes(); };
        layers.rdapPacingKey = [rdap](std::string_view suffix) {
            return rdap->PacingKeyFor(suffix);
        };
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
                           Clock::time_point deadline, std::stop_token stop,
                           std::function<void(Evidence)> done) {
            dns->Start(domain, suffix, deadline, std::move(stop), std::move(done));
        };
        sources = "DNS delegation, " + sources;
    }
    *summary = "live: asking the registries (" + sources + "), " + cacheNote + bootstrapNote +
               "; registry suffixes from " + SuffixListInUse();
    return std::make_unique<Engine>(std::move(layers), settings);
}

}  // namespace vorquel::availability
