// One WHOIS exchange: the exact query line, the answer read to the close,
// and each way it can fail within its deadline.
#include <gtest/gtest.h>

#include "service/live/whois_client.h"
#include "tests/service/live/scripted_whois_server.h"

namespace vorquel::checkd {
namespace {

using namespace std::chrono_literals;
using testing::ClosedPort;
using testing::ScriptedReply;
using testing::ScriptedWhoisServer;
using Clock = std::chrono::steady_clock;

TEST(QueryWhois, SendsTheQueryLineWithCrlfAndReadsTheAnswerToTheClose) {
    // Larger than one read, and sent after a pause.
    std::string answer;
    for (int i = 0; answer.size() < 20'000; ++i) {
        answer += "Line " + std::to_string(i) + " of the record\r\n";
    }
    ScriptedWhoisServer server(
        [&](const std::string&, int) { return ScriptedReply::Say(answer, 50ms); });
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
        [](const std::string&, int) { return ScriptedReply::Say("No matching record.\r\n"); });
    WhoisReply reply = QueryWhois({"localhost", server.Port()}, "abc.cn", Clock::now() + 5s);
    EXPECT_EQ(reply.status, WhoisStatus::Answered);
    EXPECT_EQ(reply.answer, "No matching record.\r\n");
}

TEST(QueryWhois, EachFailureIsToldApartAndEndsByTheDeadline) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        WhoisStatus expected;
    };
    const Case cases[] = {
        {"silence", ScriptedReply::Silent(), WhoisStatus::TimedOut},
        {"answer later than the deadline", ScriptedReply::Say("late", 5s), WhoisStatus::TimedOut},
        {"reset", ScriptedReply::ResetAfter(20ms), WhoisStatus::Reset},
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
        [](const std::string&, int) { return ScriptedReply::Say(std::string(10'000, 'x')); });
    WhoisReply reply = QueryWhois({"127.0.0.1", server.Port()}, "abc.cn", Clock::now() + 5s, 4096);
    EXPECT_EQ(reply.status, WhoisStatus::TooLong);
    EXPECT_EQ(reply.answer, std::string(4096, 'x'));
}

}  // namespace
}  // namespace vorquel::checkd
