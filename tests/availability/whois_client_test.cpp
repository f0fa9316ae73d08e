// One WHOIS exchange: the exact query line, the answer read to the close,
// and each way it can fail within its deadline.
#include <gtest/gtest.h>

#include <thread>

#include "availability/whois_client.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using testing::ClosedPort;
using testing::ScriptedWhoisReply;
using testing::ScriptedWhoisServer;
using Clock = std::chrono::steady_clock;

TEST(QueryWhois, SendsTheQueryLineWithCrlfAndReadsTheAnswerToTheClose) {
    // Larger than one read, and sent after a pause.
    std::string answer;
    for (int i = 0; answer.size() < 20'000; ++i) {
        answer += "Line " + std::to_string(i) + " of the record\r\n";
    }
    ScriptedWhoisServer server(
        [&](const std::string&, int) { return ScriptedWhoisReply::Say(answer, 50ms); });
    WhoisReply reply =
        QueryWhois({"127.0.0.1", server.Port()}, "domain abc.com", Clock::now() + 5s);
    EXPECT_EQ(reply.status, WhoisStatus::Answered);
    EXPECT_EQ(reply.answer, answer);
    ASSERT_TRUE(server.WaitForQueries(1, 5s));
    EXPECT_EQ(server.Queries().at(0).raw, "domain abc.com\r\n");
    EXPECT_EQ(server.Connections(), 1);
}

// A host name goes through the resolver; "localhost" may come first as ::1,
// where nothing listens, and then as 127.0.0.1.
TEST(QueryWhois, HostNameIsResolvedAndEachAddressTried) {
    ScriptedWhoisServer server(
        [](const std::string&, int) { return ScriptedWhoisReply::Say("No matching record.\r\n"); });
    WhoisReply reply = QueryWhois({"localhost", server.Port()}, "abc.cn", Clock::now() + 5s);
    EXPECT_EQ(reply.status, WhoisStatus::Answered);
    EXPECT_EQ(reply.answer, "No matching record.\r\n");
}

TEST(QueryWhois, EachFailureIsToldApartAndEndsByTheDeadline) {
    struct Case {
        const char* what;
        ScriptedWhoisReply reply;
        WhoisStatus expected;
    };
    const Case cases[] = {
        {"silence", ScriptedWhoisReply::Silent(), WhoisStatus::TimedOut},
        {"answer later than the deadline", ScriptedWhoisReply::Say("late", 5s),
         WhoisStatus::TimedOut},
        {"reset", ScriptedWhoisReply::ResetAfter(20ms), WhoisStatus::Reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWhoisServer server([&](const std::string&, int) { return c.reply; });
        auto start = Clock::now();
        WhoisReply reply = QueryWhois({"127.0.0.1", server.Port()}, "abc.org", start + 300ms);
        EXPECT_EQ(reply.status, c.expected);
        EXPECT_LT(Clock::now() - start, 3s);  // bounded by the deadline, not by the server
    }
    WhoisReply refused = QueryWhois({"127.0.0.1", ClosedPort()}, "abc.org", Clock::now() + 2s);
    EXPECT_EQ(refused.status, WhoisStatus::Refused);
}

TEST(QueryWhois, AnswerPastTheCapIsCutThere) {
    ScriptedWhoisServer server(
        [](const std::string&, int) { return ScriptedWhoisReply::Say(std::string(10'000, 'x')); });
    WhoisReply reply =
        QueryWhois({"127.0.0.1", server.Port()}, "abc.cn", Clock::now() + 5s, {}, 4096);
    EXPECT_EQ(reply.status, WhoisStatus::TooLong);
    EXPECT_EQ(reply.answer, std::string(4096, 'x'));
}

// A stop ends a query waiting on a silent server well before its deadline.
TEST(QueryWhois, StopEndsAWaitingQueryPromptly) {
    ScriptedWhoisServer server(
        [](const std::string&, int) { return ScriptedWhoisReply::Silent(); });
    std::stop_source stop;
    std::jthread stopper([&] {
        EXPECT_TRUE(server.WaitForReceived(1, 10s));
        stop.request_stop();
    });
    auto start = Clock::now();
    WhoisReply reply =
        QueryWhois({"127.0.0.1", server.Port()}, "abc.org", start + 60s, stop.get_token());
    EXPECT_EQ(reply.status, WhoisStatus::TimedOut);
    EXPECT_LT(Clock::now() - start, 30s);  // far below the deadline: the stop ended it
}

}  // namespace
}  // namespace vorquel::availability
