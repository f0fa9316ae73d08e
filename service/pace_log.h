// While the service is busy, once a minute, what each registry server is being
// asked: answers, refusals for the pace, time-outs and the rate it is asked
// at, so the log shows which registry holds the pages up.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "availability/pacing/pacing_board.h"

namespace vorquel::checkd {

class PaceLog {
  public:
    using Clock = std::chrono::steady_clock;
    using Report = std::function<std::vector<availability::ServerPace>()>;
    using Log = std::function<void(const std::string&)>;

    PaceLog(Report report, Log log, std::chrono::seconds interval = std::chrono::minutes(1),
            Clock::time_point start = Clock::now());

    // Called with each line the service logs (it is busy then): an interval
    // after the last report, the next one. Safe from several threads.
    void Tick(Clock::time_point now = Clock::now());

  private:
    const Report report_;
    const Log log_;
    const std::chrono::seconds interval_;
    std::mutex mutex_;
    Clock::time_point last_;
};

}  // namespace vorquel::checkd
