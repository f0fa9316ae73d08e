/*
 * Finds a suffix's name servers through a recursive resolver and keeps them per suffix with a time
 * until which they count as fresh. For each suffix, ServersFor lets only one thread at a time do
 * the discovery, marked by the entry's busy flag under the mutex. That thread takes a channel from
 * the pool, asks for the suffix's NS names, then asks for each name's addresses. Other threads
 * return fresh or stale servers at once, or wait on the condition variable until the discovering
 * thread clears busy.
 */
#include "availability/dns_discovery.h"

#include <ares.h>
#include <ares_nameser.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>

namespace vorquel::availability {
namespace {

// The name servers of a suffix, through a recursive resolver: its NS names,
// then their addresses. Empty when nothing usable came back. *interrupted tells
// a stop or deadline apart from an answer without servers.
std::vector<std::string> AskNameServerNames(DnsChannel& channel, const std::string& suffix,
                                            Clock::time_point deadline, const std::stop_token& stop,
                                            bool* interrupted) {
    DnsOutcome outcome;
    // A stop or a deadline is reported through *interrupted, so the caller does not record it as a
    // discovery that found nothing.
    if (ExchangeDns(channel, suffix + ".", ns_t_ns, deadline, stop, &outcome) !=
        DnsEnding::Finished) {
        *interrupted = true;
        return {};
    }
    std::vector<std::string> names;
    hostent* host = nullptr;
    // ares_parse_ns_reply puts the NS names in h_aliases; a failed status or an unparsable answer
    // leaves names empty.
    if (outcome.status == ARES_SUCCESS &&
        ares_parse_ns_reply(outcome.answer.data(), static_cast<int>(outcome.answer.size()),
                            &host) == ARES_SUCCESS) {
        for (char** alias = host->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
            names.emplace_back(*alias);
        }
        ares_free_hostent(host);
    }
    // Sorting gives the same server order whatever order the resolver answered in, which keeps the
    // query loop's channel key, built from the ordered list, the same between discoveries.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> AskAddresses(DnsChannel& channel, const std::string& name,
                                      Clock::time_point deadline, const std::stop_token& stop,
                                      bool* interrupted) {
    std::vector<std::string> addresses;
    // A is asked first; AAAA is asked only when no IPv4 address came back.
    for (int type : {ns_t_a, ns_t_aaaa}) {
        DnsOutcome outcome;
        if (ExchangeDns(channel, name, type, deadline, stop, &outcome) != DnsEnding::Finished) {
            *interrupted = true;
            // Returns what was found so far; the caller sees interrupted and stops asking.
            return addresses;
        }
        if (outcome.status != ARES_SUCCESS) {
            continue;
        }
        const auto* data = outcome.answer.data();
        const int length = static_cast<int>(outcome.answer.size());
        char text[INET6_ADDRSTRLEN];
        if (type == ns_t_a) {
            // At most eight addresses per record type are read; count goes in as the room given
            // and comes back as the number filled.
            ares_addrttl found[8];
            int count = 8;
            if (ares_parse_a_reply(data, length, nullptr, found, &count) == ARES_SUCCESS) {
                for (int i = 0; i < count; ++i) {
                    if (inet_ntop(AF_INET, &found[i].ipaddr, text, sizeof text) != nullptr) {
                        addresses.emplace_back(text);
                    }
                }
            }
        } else {
            ares_addr6ttl found[8];
            int count = 8;
            if (ares_parse_aaaa_reply(data, length, nullptr, found, &count) == ARES_SUCCESS) {
                for (int i = 0; i < count; ++i) {
                    if (inet_ntop(AF_INET6, &found[i].ip6addr, text, sizeof text) != nullptr) {
                        addresses.emplace_back(text);
                    }
                }
            }
        }
        if (!addresses.empty()) {
            break;  // IPv4 when there is one; IPv6 only for servers without
        }
    }
    return addresses;
}

}  // namespace

DnsDiscovery::DnsDiscovery(DnsDiscoveryOptions options, DnsChannelPool* pool)
    : options_(std::move(options)), pool_(pool) {}

std::vector<DnsServer> DnsDiscovery::ServersFor(const std::string& suffix,
                                                Clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // operator[] makes an empty entry on first use; its freshUntil is the clock's epoch, so it
    // counts as stale.
    Discovered& entry = discovered_[suffix];
    for (;;) {
        // Stale servers are returned while another thread refreshes them; an entry that has none
        // must wait for the discovering thread.
        if (Clock::now() < entry.freshUntil || (entry.busy && !entry.servers.empty())) {
            return entry.servers;  // fresh, or stale while another thread refreshes them
        }
        if (!entry.busy) {
            break;
        }
        // Ends when busy clears, the deadline passes or the stop is requested; false means busy is
        // still set and nothing is known yet.
        if (!changed_.wait_until(lock, stop, deadline, [&] { return !entry.busy; })) {
            return {};
        }
    }
    // busy is set before unlocking so no other thread starts the same discovery; the network work
    // runs without the lock.
    entry.busy = true;
    lock.unlock();

    std::vector<DnsServer> found;
    bool interrupted = false;
    try {
        std::unique_ptr<DnsChannel> channel = pool_->Take();
        if (channel &&
            (options_.resolvers.empty() || SetDnsServers(*channel, options_.resolvers))) {
            for (const std::string& name :
                 AskNameServerNames(*channel, suffix, deadline, stop, &interrupted)) {
                for (std::string& address :
                     AskAddresses(*channel, name, deadline, stop, &interrupted)) {
                    found.push_back({std::move(address), options_.discoveredPort});
                }
                // Stops after eight servers, e.g. two NS names with four addresses each, or as
                // soon as an exchange is interrupted.
                if (interrupted || found.size() >= 8) {
                    break;
                }
            }
            // Returned to the pool only after a normal run; if an exception is thrown, the
            // unique_ptr destroys the channel instead.
            pool_->Return(std::move(channel));
        }
    } catch (...) {
        found.clear();
    }

    lock.lock();
    entry.busy = false;
    // Found servers stay fresh for refreshAfter. An empty result keeps any older servers and is
    // retried after retryAfter. An interrupted empty result leaves freshUntil alone, so the next
    // caller tries again at once.
    if (!found.empty()) {
        entry.servers = std::move(found);
        entry.freshUntil = Clock::now() + options_.refreshAfter;
    } else if (!interrupted) {
        entry.freshUntil = Clock::now() + options_.retryAfter;
    }
    // Wakes every waiter, whatever suffix it waits on; each one rechecks its own entry's busy
    // flag.
    changed_.notify_all();
    // An empty or interrupted discovery still returns the entry's earlier servers, if it has any.
    return entry.servers;
}

}  // namespace vorquel::availability
