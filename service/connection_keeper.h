// Takes connections off the listening socket for the HTTP library and keeps
// them in bounds:
//  - at most `limit` at once; the rest wait in the kernel's queue until one
//    closes, instead of being accepted and dropped;
//  - when accept() finds no descriptor (EMFILE and kin) it waits, longer each
//    time up to a second, or until a connection closes, instead of trying
//    again at once: the socket stays readable, so retrying at once spins;
//  - a request's headers must all be in within headerDeadline of the
//    connection starting to wait for them, and its body within bodyDeadline
//    of the headers: the library's idle timeout restarts on every byte, so a
//    client sending a byte a second would otherwise hold its slot for ever.
//    A connection past its deadline is shut down.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "service/log_throttle.h"

namespace vorquel::checkd {

struct KeeperConfig {
    unsigned limit = 256;
    std::chrono::milliseconds headerDeadline{5000};
    std::chrono::milliseconds bodyDeadline{5000};
    // Hands an accepted socket to the HTTP library, which owns it from then
    // on (and closes it when refusing it). False when refused, errno set.
    std::function<bool(int fd, const sockaddr* peer, socklen_t peerLength)> handOver;
    // Where diagnostics go, one line without the newline; the keeper writes
    // at most one a second of each kind (cut connections, accept failures).
    std::function<void(const std::string&)> log;
};

class ConnectionKeeper {
  public:
    // listenFd: a bound, listening, non-blocking socket; the keeper does not
    // close it.
    ConnectionKeeper(int listenFd, KeeperConfig config);
    ~ConnectionKeeper();
    ConnectionKeeper(const ConnectionKeeper&) = delete;
    ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

    bool Start(std::string* error);
    // Stops accepting and cutting; connections already handed over stay with
    // the library. Safe to call twice.
    void Stop();

    // From the HTTP library's threads, per connection (any unique key).
    void Started(const void* connection, int fd);  // awaits its first request
    void HeadersIn(const void* connection);        // awaits the request's body
    void Answering(const void* connection);        // no deadline while it is answered
    void RequestDone(const void* connection);      // awaits its next request
    void Closed(const void* connection);

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int fd = -1;
        Clock::time_point deadline = Clock::time_point::max();  // max: none
    };

    void Run();
    void SetDeadline(const void* connection, Clock::time_point deadline);
    // Shuts down every connection past its deadline; the earliest deadline left.
    Clock::time_point CutOverdue(Clock::time_point now);
    void AcceptWhatWaits(Clock::time_point now);
    void Wake();
    void Diagnose(LogThrottle& throttle, std::string line);

    int listenFd_;
    KeeperConfig config_;
    int wakeFd_ = -1;  // an eventfd: a connection closed, or Stop
    std::thread thread_;

    std::mutex mutex_;
    std::unordered_map<const void*, Entry> connections_;
    unsigned handedOver_ = 0;  // handed to the library and not yet Started
    bool stopping_ = false;

    LogThrottle cutNotices_, acceptFailures_;
    // Only touched by the keeper's thread.
    std::chrono::milliseconds backoff_{0};
    Clock::time_point acceptAgainAt_{};
};

}  // namespace vorquel::checkd
