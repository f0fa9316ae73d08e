// Many DNS queries in flight at once, on one thread: a caller hands a query
// over and is called back with its outcome instead of waiting for it, so the
// number of lookups under way is not bound by the number of threads. A
// c-ares channel is kept per set of servers asked, and one event thread
// drives them all: it sends what callers hand over, reads the answers, and
// ends a query at its caller's deadline or stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "availability/dns_channel.h"

namespace vorquel::availability {

class DnsQueryLoop {
  public:
    // Called exactly once per query: with Finished and the answer (or the
    // c-ares status when there was none), TimedOut at the deadline, or
    // Stopped. It runs on the loop's thread, or on the thread that requests
    // the stop (the caller's own, in Send, when it was requested before); it
    // must be quick and must not wait for other queries.
    using Done = std::function<void(DnsEnding ending, DnsOutcome outcome)>;

    // Non-recursive queries, each server given tryTimeout to answer, over rounds rounds.
    DnsQueryLoop(std::chrono::milliseconds tryTimeout, int rounds);
    // Queries still under way are answered Stopped before it returns.
    ~DnsQueryLoop();
    DnsQueryLoop(const DnsQueryLoop&) = delete;
    DnsQueryLoop& operator=(const DnsQueryLoop&) = delete;

    // Sends a query for name's records of type to the servers (numeric
    // addresses, asked in the order given). Safe from many threads at once;
    // returns at once. No usable server address: done gets Finished with
    // ARES_ECONNREFUSED (nothing could be asked).
    void Send(std::vector<DnsServer> servers, std::string name, int type,
              Clock::time_point deadline, std::stop_token stop, Done done);

  private:
    struct Query;
    struct Channel;
    struct Watched {
        Channel* channel = nullptr;
        bool readable = false;
        bool writable = false;
    };

    void Run();
    // false once the loop is to end.
    bool SendHandedOver();
    void Dispatch(const std::shared_ptr<Query>& query);
    // Ends the queries whose deadline has come; when the next one is due.
    std::optional<Clock::time_point> EndDueQueries(Clock::time_point now);
    int WaitMs(Clock::time_point now, std::optional<Clock::time_point> nextDue);
    void Process(const std::vector<pollfd>& fds);
    void EndAll();
    Channel* ChannelFor(const std::vector<DnsServer>& servers);
    static void OnAnswer(void* arg, int status, int timeouts, unsigned char* answer,
                         int length) noexcept;
    static void OnSockets(void* data, ares_socket_t socket, int readable, int writable) noexcept;

    const std::chrono::milliseconds tryTimeout_;
    const int rounds_;
    int wake_ = -1;  // eventfd: a query was handed over, or the loop is to end

    std::mutex mutex_;  // guards what follows
    std::vector<std::shared_ptr<Query>> handedOver_;
    bool ending_ = false;

    // The loop thread's own.
    std::map<std::string, std::unique_ptr<Channel>> channels_;  // by server list
    std::map<ares_socket_t, Watched> sockets_;                  // what c-ares watches
    std::map<Query*, std::shared_ptr<Query>> sent_;             // until c-ares is done with each
    // The callers' deadlines of the queries c-ares holds, until each is
    // answered or its deadline has come.
    std::multimap<Clock::time_point, Query*> deadlines_;
    std::thread thread_;
};

}  // namespace vorquel::availability
