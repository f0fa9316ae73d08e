/*
 * Pass keeps the time of the last line it let through and a count of the lines dropped since, both
 * under one mutex.
 */
#include "service/log_throttle.h"

namespace vorquel::checkd {

std::optional<std::string> LogThrottle::Pass(std::string line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (last_ && now - *last_ < interval_) {
        ++dropped_;
        return std::nullopt;
    }
    last_ = now;
    if (dropped_ > 0) {
        line += " (" + std::to_string(dropped_) + " more diagnostics dropped)";
        dropped_ = 0;
    }
    return line;
}

}  // namespace vorquel::checkd
