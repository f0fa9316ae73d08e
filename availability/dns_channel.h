// One c-ares channel and a single exchange on it: a query sent to the servers
// set on the channel, run on the caller's thread until the answer, the
// deadline or the caller's stop, as discovery asks the resolver. Such
// channels are kept in a pool and reused, one query at a time each. (The
// queries to the suffixes' own servers share channels on one thread instead:
// dns_query_loop.h.)
#pragma once

#include <ares.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "availability/dns_server.h"
#include "availability/evidence.h"

namespace vorquel::availability {

struct DnsChannel {
    ares_channel ares = nullptr;
    int wake = -1;  // written when the caller's stop is requested
    bool recursive = false;
    std::vector<DnsServer> servers;  // the servers set on the channel now

    DnsChannel() = default;
    DnsChannel(const DnsChannel&) = delete;
    DnsChannel& operator=(const DnsChannel&) = delete;
    ~DnsChannel();
};

// A new channel, recursive (for a resolver) or not (for a suffix's own
// servers), giving each server tryTimeout to answer, over rounds rounds;
// onSockets, when given, is told of every socket c-ares opens, watches
// differently or closes (ARES_OPT_SOCK_STATE_CB). Null when none can be made.
std::unique_ptr<DnsChannel> MakeDnsChannel(bool recursive, std::chrono::milliseconds tryTimeout,
                                           int rounds, ares_sock_state_cb onSockets = nullptr,
                                           void* onSocketsData = nullptr);

// Points the channel at these servers (numeric addresses; others are
// skipped). false when none is usable.
bool SetDnsServers(DnsChannel& channel, const std::vector<DnsServer>& servers);

struct DnsOutcome {
    bool done = false;
    int status = ARES_ENODATA;
    std::vector<unsigned char> answer;
};

enum class DnsEnding { Finished, TimedOut, Stopped };

// Sends one query for name's records of type on the channel and runs the
// channel until the answer, the deadline or the stop, whichever comes first.
DnsEnding ExchangeDns(DnsChannel& channel, const std::string& name, int type,
                      Clock::time_point deadline, const std::stop_token& stop, DnsOutcome* outcome);

// Idle recursive channels, for asking a resolver (discovery), each made with
// the same per-server time-out and rounds.
class DnsChannelPool {
  public:
    DnsChannelPool(std::chrono::milliseconds tryTimeout, int rounds);

    // An idle channel, or a new one; null when none can be made.
    std::unique_ptr<DnsChannel> Take();
    void Return(std::unique_ptr<DnsChannel> channel);

  private:
    const std::chrono::milliseconds tryTimeout_;
    const int rounds_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<DnsChannel>> idle_;
};

}  // namespace vorquel::availability
