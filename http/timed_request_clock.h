// The clock and the wait behind TimedRequest, replaceable so that tests can
// step time exactly (for example to exactly the time limit, then 1 ns past it).
#pragma once

#include <chrono>
#include <functional>

namespace vorquel {

struct RequestClock {
    // The current time; steady_clock::now when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
    // One pass of the wait: dispatches events and sleeps until an event, the
    // worker's completion wake-up or the deadline; WaitForEvents when empty.
    std::function<void(std::chrono::steady_clock::time_point deadline)> wait;
};

// Installs a clock for the requests that follow; RequestClock() restores the real one.
// Call it only while no request is in flight.
void SetRequestClock(RequestClock clock);

}  // namespace vorquel
