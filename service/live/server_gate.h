// Pacing of one WHOIS server: at most one query in flight, and a least
// interval between the end of one query and the start of the next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorquel::checkd {

class ServerGate {
  public:
    using Clock = std::chrono::steady_clock;

    // Waits until no query is in flight, the interval since the last one has
    // passed, and notBefore has come; then the caller holds the gate. false
    // (and the gate not held) when the deadline comes first.
    bool Enter(Clock::time_point notBefore, Clock::time_point deadline);
    // Ends the caller's query; the next may start interval from now.
    void Leave(std::chrono::milliseconds interval);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    Clock::time_point nextStart_{};
};

}  // namespace vorquel::checkd
