/*
 * Callers pair Enter with Leave; both read and write busy_ and nextStart_ under one mutex, and
 * Leave wakes every waiter so each rechecks.
 */
#include "service/live/server_gate.h"

#include <algorithm>

namespace vorquel::checkd {

bool ServerGate::Enter(Clock::time_point notBefore, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = Clock::now();
        auto start = std::max(nextStart_, notBefore);
        if (!busy_ && now >= start) {
            busy_ = true;
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        // While busy, wait for Leave's notify or the deadline; otherwise sleep only until the
        // start time and let the loop claim the gate.
        changed_.wait_until(lock, busy_ ? deadline : std::min(start, deadline));
    }
}

void ServerGate::Leave(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        nextStart_ = Clock::now() + interval;
    }
    changed_.notify_all();
}

}  // namespace vorquel::checkd
