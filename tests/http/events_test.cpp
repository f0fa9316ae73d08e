// The event wait behind TimedRequest: it sleeps until the deadline without
// spinning, a wake given before or during the wait ends it, and on the main
// thread of an application it dispatches the events that arrive meanwhile.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "http/events.h"

namespace vorquel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs each test without an application, then with one on this (the main) thread.
class EventWait : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            static int argc = 1;
            static char name[] = "events_test";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        }
    }
    void TearDown() override { app_.reset(); }

    std::unique_ptr<QCoreApplication> app_;
};

TEST_P(EventWait, SleepsUntilTheDeadlineInFewPasses) {
    const Clock::time_point deadline = Clock::now() + milliseconds(300);
    int passes = 0;
    while (Clock::now() < deadline && passes < 1000) {
        WaitForEvents(deadline);
        ++passes;
    }
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_LE(passes, 3) << "the wait returned early again and again";
}

TEST_P(EventWait, WakeGivenBeforeTheWaitEndsIt) {
    WakeEventWait();
    const auto start = Clock::now();
    WaitForEvents(start + seconds(30));
    EXPECT_LT(Clock::now() - start, seconds(10));
    // The wake was used up: the next wait lasts until its deadline.
    const Clock::time_point deadline = Clock::now() + milliseconds(100);
    WaitForEvents(deadline);
    EXPECT_GE(Clock::now(), deadline);
}

TEST_P(EventWait, WakeFromAnotherThreadEndsTheWait) {
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        std::thread waker([] { WakeEventWait(); });
        WaitForEvents(start + seconds(30));
        EXPECT_LT(Clock::now() - start, seconds(10)) << "round " << round;
        waker.join();
        // A wake that came after the wait ended is left over; the next round may use it.
        WaitForEvents(Clock::now());
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, EventWait, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? "WithApplication" : "WithoutApplication";
});

TEST(EventWaitOnMainThread, DispatchesTimersWhileWaiting) {
    static int argc = 1;
    static char name[] = "events_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    const Clock::time_point deadline = Clock::now() + seconds(5);
    while (!fired && Clock::now() < deadline) {
        WaitForEvents(deadline);
    }
    EXPECT_TRUE(fired);
    EXPECT_LT(Clock::now(), deadline);
}

TEST(EventWaitOnMainThread, FarDeadlineStillSleeps) {
    static int argc = 1;
    static char name[] = "events_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool fired = false;
    QTimer::singleShot(100, [&] { fired = true; });
    // 2^31 seconds is the longest time limit a request can be given.
    const Clock::time_point far = Clock::now() + seconds(std::int64_t{1} << 31);
    int passes = 0;
    while (!fired && passes < 1000) {
        WaitForEvents(far);
        ++passes;
    }
    EXPECT_TRUE(fired);
    EXPECT_LE(passes, 5) << "the wait returned at once again and again";
}

TEST(EventWaitOnWorker, ProcessEventsLeavesTheMainThreadsEventsAlone) {
    static int argc = 1;
    static char name[] = "events_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    std::thread worker([] {
        MarkThreadWithoutEvents();
        ProcessEvents();
        WaitForEvents(Clock::now() + milliseconds(10));
    });
    worker.join();
    EXPECT_FALSE(fired);
    ProcessEvents();
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace vorquel
