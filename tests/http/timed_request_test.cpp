// The hand-over between the calling thread and the worker: the time-out rule
// on a stepped clock, the request globals after one and two requests, the wait
// that keeps the event loop running, re-entry and cancellation from a handler.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include "http/request_globals.h"
#include "http/timed_request.h"
#include "http/timed_request_clock.h"
#include "tests/support/scripted_http_server.h"

namespace vorquel {
namespace {

using testing::RequestLine;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// ---- The time-out rule on a stepped clock ----------------------------------------

struct ClockCase {
    const char* name;
    // Seconds. The cases below show 0 standing for 90 seconds, and a negative value kept as is: -1
    // puts the first deadline about a second before the start.
    int timeLimit;
    std::vector<nanoseconds> readings;  // after the start; the last one repeats
    std::size_t passesBeforeFiring;     // wait passes until the time-out fires
    nanoseconds deadline;               // the wait's deadline, after the start
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeOutRule : public ::testing::TestWithParam<ClockCase> {
  protected:
    // Puts the real clock back. The fake's lambdas capture this test's locals by reference, so
    // leaving it installed would send later requests through dangling references.
    void TearDown() override { SetRequestClock(RequestClock()); }
};

TEST_P(TimeOutRule, FiresAtTheFirstPassPastTheLimit) {
    const ClockCase& c = GetParam();
    ScriptedHttpServer server(ScriptedReply::Idle());  // the worker never finishes by itself
    const Clock::time_point start = Clock::now();
    std::size_t reads = 0;
    std::vector<Clock::time_point> deadlines;
    // The first read is the start that the deadline is counted from. Each later read takes the
    // next reading and then stays on the last. For example, the fourth read uses index min(3, 2) =
    // 2, which is 1000 ms + 1 ns in the first case.
    RequestClock fake;
    fake.now = [&] {
        if (reads == 0) {
            ++reads;
            return start;
        }
        std::size_t i = std::min(reads++ - 1, c.readings.size() - 1);
        return start + c.readings[i];
    };
    // Only records the deadline and returns at once, so no real time passes. Whether the loop goes
    // on depends only on the readings.
    fake.wait = [&](Clock::time_point deadline) { deadlines.push_back(deadline); };
    SetRequestClock(fake);

    ByteBuffer result = TimedRequest(server.Url("/t"), "", "", "", "", c.timeLimit);

    EXPECT_EQ(deadlines.size(), c.passesBeforeFiring);
    EXPECT_EQ(reads, c.passesBeforeFiring + 1);  // the start and one reading per pass
    ASSERT_FALSE(deadlines.empty());
    // Only the first deadline is compared. With a 1-second limit it is the start plus 1000 ms + 1
    // ns, the first instant strictly past the limit.
    EXPECT_EQ(deadlines.front() - start, c.deadline);
    EXPECT_EQ(result.Size(), 0u);
    EXPECT_EQ(g_worker.load(), 0);
    EXPECT_FALSE(RequestInFlight());
}

// A reading of exactly 1000 ms is not past a 1-second limit, so that case needs a third pass. The
// same holds for 90 seconds when the limit is zero.
INSTANTIATE_TEST_SUITE_P(Limits, TimeOutRule,
                         ::testing::Values(ClockCase{"OneSecondExactlyDoesNotFire",
                                                     1,
                                                     {milliseconds(999), milliseconds(1000),
                                                      milliseconds(1000) + nanoseconds(1)},
                                                     3,
                                                     milliseconds(1000) + nanoseconds(1)},
                                           ClockCase{"ZeroMeansNinetySeconds",
                                                     0,
                                                     {seconds(89), seconds(90),
                                                      seconds(90) + nanoseconds(1)},
                                                     3,
                                                     seconds(90) + nanoseconds(1)},
                                           ClockCase{"NegativeFiresAtTheFirstPass",
                                                     -1,
                                                     {nanoseconds(0)},
                                                     1,
                                                     milliseconds(-1000) + nanoseconds(1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Real time ---------------------------------------------------------------------

TEST(TimeOut, OneSecondLimitEndsAnIdleRequestAfterTheLimit) {
    // The idle reply never answers, so only the time-out ends this request. Between one and six
    // seconds leaves slack for a slow machine.
    ScriptedHttpServer server(ScriptedReply::Idle());
    const auto start = Clock::now();
    ByteBuffer result = TimedRequest(server.Url("/idle"), "", "", "", "", 1);
    const auto elapsed = Clock::now() - start;
    EXPECT_GT(elapsed, seconds(1));
    EXPECT_LT(elapsed, seconds(6));
    EXPECT_EQ(result.Size(), 0u);
    EXPECT_EQ(g_worker.load(), 0);
    // The cancelled worker let go of its connection.
    EXPECT_TRUE(server.WaitForConnectionsEnded(1, seconds(5)));
}

// The reply comes after 200 ms against a 60-second limit. Finishing under 30 seconds shows the
// completion woke the wait instead of the deadline.
TEST(TimeOut, CompletionEndsTheWaitWithoutWaitingForTheLimit) {
    ScriptedReply late = ScriptedReply::Body("done");
    late.delay = milliseconds(200);
    ScriptedHttpServer server(late);
    const auto start = Clock::now();
    EXPECT_EQ(TimedRequest(server.Url("/late"), "", "", "", "", 60).Bytes(), "done");
    EXPECT_LT(Clock::now() - start, seconds(30));
}

// ---- The request globals ------------------------------------------------------------

TEST(RequestGlobals, SecondRequestReplacesTheFirstAndTheResultTakesTheBodyOver) {
    // Of the queued replies, the test expects /1 to get "one" and /2 to get "second".
    ScriptedHttpServer server(ScriptedReply::Body("one"));
    server.Push(ScriptedReply::Body("one"));
    server.Push(ScriptedReply::Body("second"));

    // A blank-padded proxy is still a proxy: this request goes to one that
    // refuses and fails; the calls after it must not see its texts.
    const Text deadProxy = "127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + " ";
    EXPECT_EQ(TimedRequest(server.Url("/0"), "", deadProxy, "", "", 30).Size(), 0u);
    ByteBuffer firstDirect = TimedRequest(server.Url("/1"), "GET", "", "X-One: 1\r\n", "", 30);
    ByteBuffer second = TimedRequest(server.Url("/2"), "POST", "", "X-Two: 2\r\n", "q=2", 30);

    EXPECT_EQ(firstDirect.Bytes(), "one");
    EXPECT_EQ(second.Bytes(), "second");
    // Each global holds only the last call's texts. The empty proxy shows that the failed call's
    // padded proxy did not carry over to the direct calls.
    EXPECT_EQ(g_reqUrl, server.Url("/2"));
    EXPECT_EQ(g_reqMethod, "POST");
    EXPECT_EQ(g_reqProxy, "");
    EXPECT_EQ(g_reqBody, "q=2");
    // An rfind at position 0 that returns 0 means the headers begin with X-Two.
    EXPECT_EQ(g_reqHeaders.rfind("X-Two: 2\r\n", 0), 0u);
    EXPECT_EQ(g_reqHeaders.find("X-One"), std::string::npos);
    // The body was handed over, not copied: the global holds no buffer.
    EXPECT_TRUE(g_response.IsNone());
}

TEST(RequestGlobals, FailedRequestGivesAnEmptyPresentResult) {
    // A stale body set beforehand. The failure must clear it, not hand it back.
    g_response = ByteBuffer(std::string("stale"));
    // A loopback address the test expects to refuse the connection.
    TimedResponse result = TimedRequestWithStatus("http://127.0.0.1:1/x", "PUT", "", "", "", 30);
    // A failure gives a present but empty body. Re-entry below gives an absent one instead.
    EXPECT_FALSE(result.body.IsNone());
    EXPECT_EQ(result.body.Size(), 0u);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(g_response.IsNone());
}

// ---- The wait on the event loop -------------------------------------------------------

class EventLoopWait : public ::testing::Test {
  protected:
    // Qt keeps a reference to argc and uses argv for the application's lifetime, so both are
    // static. One application per suite lets the QTimer events below be delivered by the request's
    // wait.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "timed_request_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }

    static std::unique_ptr<QCoreApplication> app_;
};

std::unique_ptr<QCoreApplication> EventLoopWait::app_;

// A 20 ms timer against a 400 ms reply could tick about 20 times. Requiring 5 ticks while the
// request is in flight proves the wait runs the event loop, with slack for scheduling.
TEST_F(EventLoopWait, TimersFireWhileARequestIsInFlight) {
    ScriptedReply late = ScriptedReply::Body("done");
    late.delay = milliseconds(400);
    ScriptedHttpServer server(late);
    int ticksInFlight = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (RequestInFlight()) {
            ++ticksInFlight;
        }
    });
    timer.start();

    const auto start = Clock::now();
    EXPECT_EQ(TimedRequest(server.Url("/late"), "", "", "", "", 60).Bytes(), "done");
    EXPECT_LT(Clock::now() - start, seconds(30)) << "the completion did not end the wait";
    EXPECT_GE(ticksInFlight, 5);
}

TEST_F(EventLoopWait, ReentryFromAHandlerReturnsEmptyAndTouchesNothing) {
    ScriptedReply late = ScriptedReply::Body("outer");
    late.delay = milliseconds(300);
    ScriptedHttpServer server(late);
    const std::string outerUrl = server.Url("/outer");
    bool handlerRan = false;
    // At 50 ms the outer request is still waiting on its 300 ms reply, so this handler runs inside
    // the outer call.
    QTimer::singleShot(50, [&] {
        handlerRan = true;
        const std::int32_t worker = g_worker.load();
        EXPECT_GT(worker, 0);
        ByteBuffer inner = TimedRequest(server.Url("/inner"), "POST", "", "", "x", 30);
        // The inner call is refused outright: an absent result, with none of the outer request's
        // globals or its worker changed.
        EXPECT_TRUE(inner.IsNone());
        EXPECT_EQ(g_reqUrl, outerUrl);
        // The outer call passed an empty method, which stays empty in the global, yet the server
        // saw GET.
        EXPECT_EQ(g_reqMethod, "");
        EXPECT_EQ(g_reqBody, "");
        EXPECT_EQ(g_worker.load(), worker);
    });

    EXPECT_EQ(TimedRequest(outerUrl, "", "", "", "", 30).Bytes(), "outer");
    EXPECT_TRUE(handlerRan);
    // Exactly one request on the wire shows the inner call never left the process.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(RequestLine(server.Requests()[0]), "GET /outer HTTP/1.1");
}

TEST_F(EventLoopWait, CancelWhileABigBodyStreamsInEndsTheRequest) {
    // A body far bigger than any page, arriving steadily: the window closes
    // once a mebibyte of it has come.
    ScriptedReply stream = ScriptedReply::Endless();
    // 16384 bytes every 2 ms is about 8 MB/s, so one mebibyte has come after roughly 64 drips,
    // about 128 ms. That is far below the response limit.
    stream.dripBytes = 16384;
    stream.dripInterval = milliseconds(2);
    ScriptedHttpServer server(stream);
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The 1 ms poll stops itself before cancelling, so the cancel is sent only once.
        if (server.BodyBytesSent() >= (std::size_t{1} << 20)) {
            poll.stop();
            CancelTimedRequest();
        }
    });
    poll.start();

    TimedResponse result = TimedRequestWithStatus(server.Url("/stream"), "", "", "", "", 60);
    EXPECT_EQ(result.body.Size(), 0u);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(poll.isActive()) << "the request ended before the cancel";
    // Ended by the cancel, not by the response limit (which records what it held).
    EXPECT_EQ(g_responseBytesHeld, 0u);
    EXPECT_TRUE(server.WaitForConnectionsEnded(1, seconds(10)));
}

TEST_F(EventLoopWait, CancelFromAHandlerEndsTheRequestAtOnce) {
    ScriptedHttpServer server(
        ScriptedReply::Partial(std::string(5000, 'p'), 2000, ScriptedReply::After::Hold));
    QTimer::singleShot(200, [] { CancelTimedRequest(); });
    const auto start = Clock::now();
    ByteBuffer result = TimedRequest(server.Url("/held"), "", "", "", "", 60);
    EXPECT_LT(Clock::now() - start, seconds(10));
    EXPECT_EQ(result.Size(), 0u);
    // The cancelled request leaves nothing in the global buffer.
    EXPECT_EQ(g_response.Size(), 0u);
    EXPECT_EQ(g_worker.load(), 0);
    EXPECT_FALSE(RequestInFlight());

    // A cancel with no request in flight is no cancel of the next one.
    CancelTimedRequest();
    // The same server now answers normally, so an empty result here could only come from a
    // leftover cancel.
    server.SetDefault(ScriptedReply::Body("next"));
    EXPECT_EQ(TimedRequest(server.Url("/next"), "", "", "", "", 30).Bytes(), "next");
}

}  // namespace
}  // namespace vorquel
