// What a request may read: a body past the response limit is not read further
// and gives an empty result with no status, whether its length was announced
// or not; the memory set aside for a body never passes the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "http/bounded_body.h"
#include "http/request_globals.h"
#include "http/request_worker.h"
#include "http/timed_request.h"
#include "tests/support/scripted_http_server.h"

namespace vorquel {
namespace {

using std::chrono::seconds;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// ---- The body buffer on its own ----------------------------------------------------

struct BodyCase {
    const char* name;
    std::size_t limit;
    long long announced;              // -1: no length announced
    std::vector<std::size_t> pieces;  // sizes of the pieces as they arrive
    bool kept;                        // every piece fitted
    std::size_t size;                 // bytes kept
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyBuffer : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyBuffer, KeepsWhatFitsAndNeverSetsAsideMoreThanTheLimit) {
    const BodyCase& c = GetParam();
    BoundedBody body(c.limit);
    bool kept = body.Expect(c.announced);
    std::string expected;
    char fill = 'a';
    for (std::size_t n : c.pieces) {
        if (!kept) {
            break;
        }
        std::string piece(n, fill++);
        kept = body.Append(piece);
        if (kept) {
            expected += piece;
        }
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(body.Size(), c.size);
    EXPECT_LE(body.Held(), c.limit);
    const std::size_t held = body.Held();
    const std::string bytes = body.Take();
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(body.Size(), 0u);
    EXPECT_EQ(body.Held(), held) << "the most memory set aside is kept as a figure";
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Pieces, BodyBuffer,
    ::testing::Values(
        BodyCase{"SmallPagesUnannounced", kMiB, -1, {512, 512, 100}, true, 1124},
        BodyCase{"UnannouncedUpToTheLimitExactly", kMiB, -1, std::vector<std::size_t>(2048, 512),
                 true, kMiB},
        BodyCase{"UnannouncedOneByteOver", kMiB, -1,
                 [] {
                     std::vector<std::size_t> pieces(2048, 512);
                     pieces.push_back(1);
                     return pieces;
                 }(),
                 false, kMiB},
        // A limit that is no power of two: doubling must stop at the limit, not above.
        BodyCase{"OddLimitUnannounced", 3 * kMiB + 7, -1,
                 [] {
                     std::vector<std::size_t> pieces(6144, 512);
                     pieces.push_back(7);
                     return pieces;
                 }(),
                 true, 3 * kMiB + 7},
        BodyCase{"AnnouncedAtTheLimit", kMiB, static_cast<long long>(kMiB), {kMiB}, true, kMiB},
        BodyCase{"AnnouncedOverTheLimitSetsNothingAside",
                 kMiB,
                 static_cast<long long>(kMiB) + 1,
                 {512},
                 false,
                 0},
        BodyCase{"AnnouncedShortButMoreArrives", kMiB, 1000, {1000, kMiB}, false, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyBuffer, AnnouncedLengthIsSetAsideOnceAndNotExceeded) {
    BoundedBody body(8 * kMiB);
    ASSERT_TRUE(body.Expect(static_cast<long long>(3 * kMiB)));
    for (int i = 0; i < 6144; ++i) {
        ASSERT_TRUE(body.Append(std::string(512, 'x')));
    }
    EXPECT_EQ(body.Held(), 3 * kMiB) << "the body grew although its length was known";
}

// ---- Through the request -----------------------------------------------------------

ScriptedReply Unannounced(std::string body) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    reply.contentLength = false;
    return reply;
}

struct LimitCase {
    const char* name;
    ScriptedReply reply;
    std::size_t expectedSize;  // the body the caller gets
    int status;
    bool readToTheLimit;  // the request read (about) the limit's worth before stopping
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t kTestLimit = 2 * kMiB;

class SmallLimit : public ::testing::TestWithParam<LimitCase> {
  protected:
    void SetUp() override { SetResponseLimitForTesting(kTestLimit); }
    void TearDown() override { SetResponseLimitForTesting(0); }
};

TEST_P(SmallLimit, BodyPastTheLimitGivesNothing) {
    const LimitCase& c = GetParam();
    ScriptedHttpServer server(c.reply);
    const auto start = Clock::now();
    TimedResponse result = TimedRequestWithStatus(server.Url("/big"), "", "", "", "", 60);

    EXPECT_LT(Clock::now() - start, seconds(50)) << "the request waited for the time limit";
    EXPECT_EQ(result.body.Size(), c.expectedSize);
    EXPECT_EQ(result.status, c.status);
    EXPECT_LE(g_responseBytesHeld, kTestLimit);
    if (c.readToTheLimit) {
        EXPECT_GT(g_responseBytesHeld, kTestLimit / 2);
    }
    // The request let go of the connection: an endless body stops flowing.
    EXPECT_TRUE(server.WaitForConnectionsEnded(1, seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SmallLimit,
    ::testing::Values(LimitCase{"AnnouncedAtTheLimitIsKept",
                                ScriptedReply::Body(std::string(kTestLimit, 'k')), kTestLimit, 200,
                                true},
                      LimitCase{"UnannouncedAtTheLimitIsKept",
                                Unannounced(std::string(kTestLimit, 'k')), kTestLimit, 200, true},
                      LimitCase{"AnnouncedOverTheLimitIsNotRead",
                                ScriptedReply::Body(std::string(kTestLimit + 1, 'o')), 0, 0, false},
                      LimitCase{"UnannouncedOverTheLimitStopsThere",
                                Unannounced(std::string(kTestLimit + 1, 'o')), 0, 0, true},
                      LimitCase{"EndlessStopsAtTheLimit", ScriptedReply::Endless(), 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit a check really has: an endless answer ends at 64 MiB, with nothing listed.
TEST(DefaultLimit, EndlessAnswerEndsAtSixtyFourMebibytes) {
    ScriptedHttpServer server(ScriptedReply::Endless());
    TimedResponse result = TimedRequestWithStatus(server.Url("/endless"), "POST", "", "", "q=1", 0);
    EXPECT_EQ(result.body.Size(), 0u);
    EXPECT_EQ(result.status, 0);
    EXPECT_LE(g_responseBytesHeld, kResponseLimit);
    EXPECT_GT(g_responseBytesHeld, kResponseLimit / 2);
    EXPECT_TRUE(server.WaitForConnectionsEnded(1, seconds(30)));
    EXPECT_LT(server.BodyBytesSent(), 2 * kResponseLimit) << "the stream went on past the limit";
}

}  // namespace
}  // namespace vorquel
