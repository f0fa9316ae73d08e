// At most one diagnostic line per interval: a fault that repeats as fast as
// the machine can go (no descriptor left to accept with, a crowd of broken
// clients) must not fill the disk with the same line.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace vorquel::checkd {

class LogThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(std::chrono::milliseconds interval = std::chrono::seconds(1))
        : interval_(interval) {}

    // The line to write now, or nothing when a line went out less than an
    // interval ago (the line is then counted, and the next line written says
    // how many were dropped). Safe from several threads.
    std::optional<std::string> Pass(std::string line, Clock::time_point now = Clock::now());

  private:
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::optional<Clock::time_point> last_;
    std::size_t dropped_ = 0;
};

}  // namespace vorquel::checkd
