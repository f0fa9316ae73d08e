// Pacing of one WHOIS server: at most one query in flight, and a least
// interval between the end of one query and the start of the next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vorquel::availability {

class ServerGate {
  public:
    using Clock = std::chrono::steady_clock;

    // Waits until no query is in flight, the interval since the last one has
    // passed, and notBefore has come; then the caller holds the gate. false
    // (and the gate not held) when the deadline comes or stop is requested first.
    bool Enter(Clock::time_point notBefore, Clock::time_point deadline, std::stop_token stop = {});
    // Ends the caller's query; the next may start interval from now.
    void Leave(std::chrono::milliseconds interval);

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool busy_ = false;
    unsigned leaves_ = 0;  // counts Leave calls, so a waiter sees it was woken
    Clock::time_point nextStart_{};
};

}  // namespace vorquel::availability
