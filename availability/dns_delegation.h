// DNS delegation: a domain whose TLD publishes name servers for it is registered.
//
// The TLD's own name servers are asked, without recursion, for the domain's NS
// records. A referral naming name servers for the domain gives Taken. Anything
// else gives Unknown and proves nothing: names on hold, in redemption or
// without name servers are registered but absent from DNS, so NXDOMAIN is never
// read as free.
//
// A suffix's servers come from DnsOptions::servers when given there; otherwise
// they are found through the resolver (dns_discovery.h). The queries to the
// TLDs' servers all run on one event thread (dns_query_loop.h), so a caller
// may keep many lookups in flight (Start) instead of one per waiting thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "availability/dns_server.h"
#include "availability/evidence.h"

namespace vorquel::availability {

class DnsChannelPool;
class DnsDiscovery;
class DnsQueryLoop;

struct DnsOptions {
    // Suffix ("com", "com.cn"; no leading dot, lower case) -> its name servers.
    // A suffix listed here is never discovered.
    std::map<std::string, std::vector<DnsServer>, std::less<>> servers;
    // Find the servers of the other suffixes through the resolver. Off: those
    // suffixes get Unknown ("no name servers known") and nothing is sent.
    bool discover = true;
    // The resolvers that discovery asks; empty: the system's (/etc/resolv.conf).
    std::vector<DnsServer> resolvers;
    // The port at which discovered servers are asked.
    std::uint16_t discoveredPort = 53;
    // How long one server is given to answer before the next is tried.
    std::chrono::milliseconds tryTimeout{1500};
    // Rounds over the suffix's servers before giving up (within the caller's deadline).
    int rounds = 2;
    // How long discovered servers are kept; a failed discovery is tried again
    // after retryDiscoveryAfter.
    std::chrono::hours refreshAfter{24};
    std::chrono::seconds retryDiscoveryAfter{60};
};

class DnsDelegation {
  public:
    explicit DnsDelegation(DnsOptions options);
    ~DnsDelegation();
    DnsDelegation(const DnsDelegation&) = delete;
    DnsDelegation& operator=(const DnsDelegation&) = delete;

    // Taken ("delegated", detail naming a name server) or Unknown with the
    // reason: "NXDOMAIN", "no delegation", "server error", "timed out",
    // "servers unreachable", "no name servers known", "stopped".
    // Safe from many threads at once; returns soon after stop is requested.
    Evidence Check(std::string_view asciiDomain, std::string_view suffix,
                   Clock::time_point deadline, std::stop_token stop);

    // The same check without waiting for the answer: done is called once
    // with the evidence Check would give, on the DNS thread (or on this
    // thread when nothing needs asking, or on the thread requesting the
    // stop); it must be quick and must not wait for other checks. Returns as
    // soon as the query is handed over; only a suffix whose servers are
    // still to be discovered holds the caller for that discovery.
    using OnEvidence = std::function<void(Evidence)>;
    void Start(std::string_view asciiDomain, std::string_view suffix, Clock::time_point deadline,
               std::stop_token stop, OnEvidence done);

  private:
    std::vector<DnsServer> ServersFor(const std::string& suffix, Clock::time_point deadline,
                                      std::stop_token stop);

    const DnsOptions options_;
    const std::unique_ptr<DnsChannelPool> channels_;  // for discovery, through the resolver
    const std::unique_ptr<DnsDiscovery> discovery_;   // null when discovery is off
    const std::unique_ptr<DnsQueryLoop> queries_;     // to the suffixes' own servers
};

}  // namespace vorquel::availability
