// DNS delegation: a domain whose TLD publishes name servers for it is registered.
//
// The TLD's own name servers are asked, without recursion, for the domain's NS
// records. A referral naming name servers for the domain gives Taken. Anything
// else gives Unknown and proves nothing: names on hold, in redemption or
// without name servers are registered but absent from DNS, so NXDOMAIN is never
// read as free.
//
// A suffix's servers come from DnsOptions::servers when given there; otherwise
// they are found through the resolver (NS of "com." or "com.cn.", then the
// addresses of those names), kept, and found again once a day.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "availability/evidence.h"

namespace vorquel::availability {

// A DNS server by numeric address: "192.0.2.1", "2001:db8::1".
struct DnsServer {
    std::string address;
    std::uint16_t port = 53;

    friend bool operator==(const DnsServer&, const DnsServer&) = default;
};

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

    struct Channel;  // one c-ares channel, used by one query at a time

  private:
    struct Discovered {
        std::vector<DnsServer> servers;
        Clock::time_point freshUntil{};
        bool busy = false;
    };

    std::vector<DnsServer> ServersFor(const std::string& suffix, Clock::time_point deadline,
                                      std::stop_token stop);
    std::unique_ptr<Channel> TakeChannel(bool recursive);
    void ReturnChannel(std::unique_ptr<Channel> channel);

    const DnsOptions options_;

    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Channel>> idle_;

    std::mutex discoveryMutex_;
    std::condition_variable_any discoveryChanged_;
    std::map<std::string, Discovered, std::less<>> discovered_;
};

}  // namespace vorquel::availability
