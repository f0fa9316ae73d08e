/*
 * Decides whether DNS shows a domain as delegated by asking its suffix's own name servers for the
 * domain's NS records. Start normalises the domain and the suffix, then gets the suffix's servers
 * from the configured map or through discovery, which may block the calling thread. It hands an NS
 * query to the DnsQueryLoop, whose callback turns the ending and outcome into Evidence through
 * FromOutcome. Check wraps Start in a promise so a caller can wait for that result. Discovery is
 * given a pointer to the channel pool, so the pool must be built first, as the member order does.
 */
#include "availability/dns_delegation.h"

#include <ares.h>
#include <ares_nameser.h>

#include <future>

#include "availability/dns_channel.h"
#include "availability/dns_discovery.h"
#include "availability/dns_query_loop.h"
#include "availability/dns_referral.h"
#include "availability/domain_text.h"

namespace vorquel::availability {
namespace {

// Names at most four of the name servers, separated by spaces, to keep the detail short.
std::string NameServerList(const std::vector<std::string>& servers) {
    std::string list;
    for (std::size_t i = 0; i < servers.size() && i < 4; ++i) {
        list += (i == 0 ? "" : " ") + servers[i];
    }
    return list;
}

// Every result built here is tagged Layer::Dns; unreachable is set only for refused connections.
Evidence Unknown(Reason reason, std::string detail, bool unreachable = false) {
    return UnknownEvidence(Layer::Dns, reason, std::move(detail), unreachable);
}

Evidence FromOutcome(const DnsOutcome& outcome, DnsEnding ending, const std::string& domain) {
    // Stop and deadline are checked before the status, because an exchange cut short carries no
    // usable outcome.
    if (ending == DnsEnding::Stopped) {
        return Unknown(Reason::Stopped, "the check was stopped");
    }
    if (ending == DnsEnding::TimedOut) {
        return Unknown(Reason::TimedOut, "no answer before the deadline");
    }
    switch (outcome.status) {
        case ARES_SUCCESS:
            break;
        // c-ares ran out of servers and rounds on its own; this differs from the TimedOut above,
        // which is the caller's deadline.
        case ARES_ETIMEOUT:
            return Unknown(Reason::TimedOut, "no server answered");
        // The query loop also reports ARES_ECONNREFUSED when it could not make a channel for any
        // of the servers, so that case reads as unreachable too.
        case ARES_ECONNREFUSED:
            return Unknown(Reason::ServersUnreachable, ares_strerror(outcome.status), true);
        case ARES_ESERVFAIL:
        case ARES_EREFUSED:
        case ARES_ENOTIMP:
        case ARES_EFORMERR:
            return Unknown(Reason::ServerError, ares_strerror(outcome.status));
        default:
            return Unknown(Reason::FetchError, ares_strerror(outcome.status));
    }
    // The channel is made with ARES_FLAG_NOCHECKRESP, so a success here can still carry any
    // response code; ReadDelegation inspects the packet itself.
    const DelegationReading reading =
        ReadDelegation(outcome.answer.data(), outcome.answer.size(), domain);
    switch (reading.kind) {
        // This is the only branch that gives a verdict; every other branch leaves availability
        // undecided.
        case DelegationKind::Delegated: {
            Evidence evidence;
            evidence.verdict = Verdict::Taken;
            evidence.layer = Layer::Dns;
            evidence.reason = Reason::Delegated;
            evidence.detail = "NS " + NameServerList(reading.nameServers);
            return evidence;
        }
        case DelegationKind::NameError:
            return Unknown(Reason::Nxdomain, "NXDOMAIN");
        case DelegationKind::NoDelegation:
            return Unknown(Reason::NoDelegation, "NOERROR without NS records for the domain");
        case DelegationKind::ServerError:
            return Unknown(Reason::ServerError, ResponseCodeName(reading.responseCode));
        // Leaves the switch for the BadAnswer result below, which also covers any kind not listed.
        case DelegationKind::Malformed:
            break;
    }
    return Unknown(Reason::BadAnswer, "the answer could not be read");
}

// Suffixes are looked up as "com.cn": the keys may come with a dot or capitals.
DnsOptions WithPlainSuffixes(DnsOptions options) {
    // Keys that reduce to the same plain name, e.g. ".com" and "COM", have their server lists
    // joined in the map's order.
    decltype(options.servers) plain;
    for (auto& [suffix, servers] : options.servers) {
        auto& list = plain[BareLowerName(suffix)];
        list.insert(list.end(), servers.begin(), servers.end());
    }
    options.servers = std::move(plain);
    return options;
}

// Null when discovery is off; ServersFor then returns no servers for any unlisted suffix.
std::unique_ptr<DnsDiscovery> MakeDiscovery(const DnsOptions& options, DnsChannelPool* channels) {
    if (!options.discover) {
        return nullptr;
    }
    DnsDiscoveryOptions discovery;
    discovery.resolvers = options.resolvers;
    discovery.discoveredPort = options.discoveredPort;
    discovery.refreshAfter = options.refreshAfter;
    discovery.retryAfter = options.retryDiscoveryAfter;
    return std::make_unique<DnsDiscovery>(std::move(discovery), channels);
}

}  // namespace

DnsDelegation::DnsDelegation(DnsOptions options)
    : options_(WithPlainSuffixes(std::move(options))),
      channels_(std::make_unique<DnsChannelPool>(options_.tryTimeout, options_.rounds)),
      discovery_(MakeDiscovery(options_, channels_.get())),
      queries_(std::make_unique<DnsQueryLoop>(options_.tryTimeout, options_.rounds)) {}

DnsDelegation::~DnsDelegation() = default;

std::vector<DnsServer> DnsDelegation::ServersFor(const std::string& suffix,
                                                 Clock::time_point deadline, std::stop_token stop) {
    // A listed suffix always uses its given list, even an empty one, which then ends as
    // NoNameServers without asking discovery.
    if (auto it = options_.servers.find(suffix); it != options_.servers.end()) {
        return it->second;
    }
    if (!discovery_) {
        return {};
    }
    return discovery_->ServersFor(suffix, deadline, std::move(stop));
}

Evidence DnsDelegation::Check(std::string_view asciiDomain, std::string_view suffix,
                              Clock::time_point deadline, std::stop_token stop) {
    // Shared with the callback, which may still be leaving set_value when get returns.
    auto promise = std::make_shared<std::promise<Evidence>>();
    std::future<Evidence> evidence = promise->get_future();
    Start(asciiDomain, suffix, deadline, std::move(stop),
          [promise](Evidence e) { promise->set_value(std::move(e)); });
    // Blocks until done is called, which happens on the DNS thread, on this thread or on the
    // thread that requests the stop.
    return evidence.get();
}

void DnsDelegation::Start(std::string_view asciiDomain, std::string_view suffix,
                          Clock::time_point deadline, std::stop_token stop, OnEvidence done) {
    std::string domain = BareLowerName(asciiDomain);
    const std::string zone = BareLowerName(suffix);
    // A stop that came before anything was asked is answered on this thread, without touching
    // discovery.
    if (stop.stop_requested()) {
        done(Unknown(Reason::Stopped, "the check was stopped"));
        return;
    }
    // May block for discovery, bounded by the deadline and the stop. Stopped discovery returns no
    // servers, so the stop is checked again before the empty list could be reported as
    // NoNameServers.
    std::vector<DnsServer> servers = ServersFor(zone, deadline, stop);
    if (stop.stop_requested()) {
        done(Unknown(Reason::Stopped, "the check was stopped"));
        return;
    }
    if (servers.empty()) {
        done(Unknown(Reason::NoNameServers, "no name servers for ." + zone));
        return;
    }
    // A copy, because domain moves into the callback, where FromOutcome needs it to match the
    // referral.
    std::string name = domain;
    queries_->Send(
        std::move(servers), std::move(name), ns_t_ns, deadline, std::move(stop),
        [domain = std::move(domain), done = std::move(done)](DnsEnding ending, DnsOutcome outcome) {
            done(FromOutcome(outcome, ending, domain));
        });
}

}  // namespace vorquel::availability
