// A suffix's name servers found through a recursive resolver: the NS names of
// "com." or "com.cn.", then their addresses. What is found is kept for a day;
// a discovery that found nothing is tried again after a minute. One thread
// discovers a suffix while the others wait for it (or use the stale servers).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "availability/dns_channel.h"

namespace vorquel::availability {

struct DnsDiscoveryOptions {
    // The resolvers asked; empty: the system's (/etc/resolv.conf).
    std::vector<DnsServer> resolvers;
    // The port at which discovered servers are asked.
    std::uint16_t discoveredPort = 53;
    std::chrono::hours refreshAfter{24};
    std::chrono::seconds retryAfter{60};
};

class DnsDiscovery {
  public:
    // The pool must outlive the discovery.
    DnsDiscovery(DnsDiscoveryOptions options, DnsChannelPool* pool);

    // The suffix's servers ("com", "com.cn"); empty when none could be found
    // before the deadline or the stop.
    std::vector<DnsServer> ServersFor(const std::string& suffix, Clock::time_point deadline,
                                      std::stop_token stop);

  private:
    struct Discovered {
        std::vector<DnsServer> servers;
        Clock::time_point freshUntil{};
        bool busy = false;
    };

    const DnsDiscoveryOptions options_;
    DnsChannelPool* const pool_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, Discovered, std::less<>> discovered_;
};

}  // namespace vorquel::availability
