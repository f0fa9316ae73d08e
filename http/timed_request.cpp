#include "http/timed_request.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "http/events.h"
#include "http/inet.h"
#include "http/request_globals.h"
#include "http/request_worker.h"
#include "http/timed_request_clock.h"

namespace vorquel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultTimeLimit = 90;  // seconds
constexpr std::int64_t kMillisecondsPerSecond = 1000;

// True for the whole of a TimedRequest call, nested event handling included.
std::atomic<bool> g_requestActive{false};
// The number of the request in flight, and the number CancelTimedRequest gave up.
std::atomic<std::uint64_t> g_requestNumber{0};
std::atomic<std::uint64_t> g_cancelledRequest{0};
// The last worker handle handed out; touched only inside TimedRequest.
std::int32_t g_lastWorkerHandle = 0;

RequestClock g_clock;

Clock::time_point Now() {
    return g_clock.now ? g_clock.now() : Clock::now();
}

void WaitPass(Clock::time_point deadline) {
    if (g_clock.wait) {
        g_clock.wait(deadline);
    } else {
        WaitForEvents(deadline);
    }
}

// A positive number that no running worker holds.
std::int32_t NewWorkerHandle() {
    g_lastWorkerHandle = g_lastWorkerHandle == INT32_MAX ? 1 : g_lastWorkerHandle + 1;
    return g_lastWorkerHandle;
}

class ActiveRequest {
  public:
    ActiveRequest() = default;
    ~ActiveRequest() { g_requestActive.store(false, std::memory_order_release); }
    ActiveRequest(const ActiveRequest&) = delete;
    ActiveRequest& operator=(const ActiveRequest&) = delete;
};

}  // namespace

void SetRequestClock(RequestClock clock) {
    g_clock = std::move(clock);
}

ByteBuffer TimedRequest(const Text& url, const Text& method, const Text& proxy, const Text& headers,
                        const Text& body, int timeLimit) {
    return TimedRequestWithStatus(url, method, proxy, headers, body, timeLimit).body;
}

TimedResponse TimedRequestWithStatus(const Text& url, const Text& method, const Text& proxy,
                                     const Text& headers, const Text& body, int timeLimit) {
    // A request is in flight (this call was reached from an event handler inside
    // its wait): the request globals are taken, so nothing is touched.
    if (g_requestActive.exchange(true, std::memory_order_acq_rel)) {
        return TimedResponse();
    }
    ActiveRequest active;
    const std::uint64_t number = g_requestNumber.fetch_add(1, std::memory_order_acq_rel) + 1;

    // 1. The arguments, each replacing the previous request's value.
    g_reqUrl = url;
    g_reqMethod = method;
    g_reqProxy = proxy;
    g_reqHeaders = headers;
    g_reqBody = body;

    // 2. An empty response.
    g_response = BlankBytes(0);
    g_responseStatus = 0;
    g_responseBytesHeld = 0;

    // 3. The default time limit.
    if (timeLimit == 0) {
        timeLimit = kDefaultTimeLimit;
    }
    const auto limit = std::chrono::milliseconds(timeLimit * kMillisecondsPerSecond);

    // 4. The start, on the monotonic clock.
    const Clock::time_point start = Now();

    // 5. The worker. Its handle is stored before the thread exists, so the
    // worker's 0 at its end can never be overwritten by it.
    auto cancel = std::make_shared<NetCancel>();
    std::thread worker;
    g_worker.store(NewWorkerHandle(), std::memory_order_relaxed);
    try {
        worker = std::thread(WorkerThreadProc, cancel);
    } catch (const std::system_error&) {
        g_worker.store(0, std::memory_order_relaxed);
    }

    // 6. Wait while the worker runs. Each pass sleeps until a window event, the
    // worker's wake-up or the moment just past the limit, whichever comes first.
    const Clock::time_point firstLate = start + limit + Clock::duration(1);
    while (g_worker.load(std::memory_order_acquire) > 0) {
        WaitPass(firstLate);
        const Clock::duration elapsed = Now() - start;
        const bool cancelled = g_cancelledRequest.load(std::memory_order_acquire) == number;
        // More than limit x 1000 ms fires; exactly limit x 1000 ms does not.
        if (elapsed > limit || cancelled) {
            cancel->Cancel();  // ends the worker's network wait at once
            ProcessEvents();
            worker.join();  // after this the worker writes nothing more
            g_response = BlankBytes(0);
            g_responseStatus = 0;
            g_worker.store(0, std::memory_order_relaxed);
        }
    }
    if (worker.joinable()) {
        worker.join();  // it has given its signal and only releases its own values
    }

    // 7. The response, handed over whole: a page of many megabytes is never
    // copied on its way to the caller.
    TimedResponse response;
    response.status = g_responseStatus;
    response.body = std::exchange(g_response, ByteBuffer());
    return response;
}

void CancelTimedRequest() {
    if (!g_requestActive.load(std::memory_order_acquire)) {
        return;
    }
    g_cancelledRequest.store(g_requestNumber.load(std::memory_order_acquire),
                             std::memory_order_release);
    WakeEventWait();
}

bool RequestInFlight() {
    return g_requestActive.load(std::memory_order_acquire);
}

}  // namespace vorquel
