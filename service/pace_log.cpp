/*
 * Logs a pace summary at most once per interval, the first an interval after start. Tick moves
 * last_ under the lock, then builds and logs the lines outside it, so a slow log never holds the
 * lock.
 */
#include "service/pace_log.h"

#include "cli/pace_text.h"

namespace vorquel::checkd {

PaceLog::PaceLog(Report report, Log log, std::chrono::seconds interval, Clock::time_point start)
    : report_(std::move(report)), log_(std::move(log)), interval_(interval), last_(start) {}

void PaceLog::Tick(Clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        if (now - last_ < interval_) {
            return;
        }
        last_ = now;
    }
    for (const std::string& line : cli::PaceSummary(report_())) {
        log_("pace " + line);
    }
}

}  // namespace vorquel::checkd
