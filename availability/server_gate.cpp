/*
 * Implements the gate with one mutex: Enter loops until busy_ is clear and both nextStart_ and
 * notBefore have passed, then takes the gate. Leave clears busy_, sets the next allowed start and
 * wakes every waiter.
 */
#include "availability/server_gate.h"

#include <algorithm>

namespace vorquel::availability {

bool ServerGate::Enter(Clock::time_point notBefore, Clock::time_point deadline,
                       std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop.stop_requested()) {
            return false;
        }
        auto now = Clock::now();
        auto start = std::max(nextStart_, notBefore);
        if (!busy_ && now >= start) {
            busy_ = true;
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        // Woken by Leave, by stop, or when the wait is over.
        unsigned seen = leaves_;
        // While the gate is busy, only a Leave can free it, so the wait may run to the deadline.
        // Otherwise it ends at the start time, and the loop rechecks every condition.
        changed_.wait_until(lock, stop, busy_ ? deadline : std::min(start, deadline),
                            [&] { return leaves_ != seen; });
    }
}

void ServerGate::Leave(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        ++leaves_;
        nextStart_ = Clock::now() + interval;
    }
    changed_.notify_all();
}

}  // namespace vorquel::availability
