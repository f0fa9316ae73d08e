// The answer of the check service as the name check takes it: only a 200 page
// is read; any other status lists nothing, whatever the page says. The check
// host may be an IPv6 address in brackets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/check_form.h"
#include "runtime/text.h"
#include "search/name_check.h"
#include "tests/search/fake_window.h"
#include "tests/support/scripted_http_server.h"

namespace vorquel {
namespace {

using testing::FakeWindow;
using testing::Loopback;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// An answer page on which abc.com and abc.net stand as free.
std::string FreePage() {
    // The marker comes after the two free entries and before the taken heading, so only abc.com
    // and abc.net stand as free; abc.org sits behind the heading and is not listed.
    return ConcatText({"<html><body>abc.com=> abc.net=><a href=\"#\">",
                       protocol::kAvailabilityMarker, "</a><h3>", protocol::kTakenListHeading,
                       "</h3>abc.org=></body></html>"});
}

// The body stays the same and only the status line changes, so any difference in the rows comes
// from the status alone.
ScriptedReply PageWithStatus(std::string status) {
    ScriptedReply reply = ScriptedReply::Body(FreePage());
    reply.status = std::move(status);
    return reply;
}

// Every test gets a check time limit of 30, and afterwards the limit goes back to 0 and
// VORQUEL_CHECK_HOST is removed, so later tests see the default host.
class CheckHostTest : public ::testing::Test {
  protected:
    void SetUp() override { SetCheckTimeLimitForTesting(30); }
    void TearDown() override {
        SetCheckTimeLimitForTesting(0);
        unsetenv("VORQUEL_CHECK_HOST");
    }
    // The last argument of setenv is 1, so an earlier value is overwritten.
    void UseHost(const std::string& hostPort) { setenv("VORQUEL_CHECK_HOST", hostPort.c_str(), 1); }

    FakeWindow window_;
};

struct StatusCase {
    const char* name;
    ScriptedReply reply;
    std::vector<Text> rows;
};

// gtest calls this to print a parameter, so failure output shows the case name rather than a dump
// of the reply.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerStatus : public CheckHostTest, public ::testing::WithParamInterface<StatusCase> {};

// Exactly one request is expected for every status, so a page that is not 200 is neither read nor
// asked for again.
TEST_P(AnswerStatus, OnlyAnOkPageIsRead) {
    const StatusCase& c = GetParam();
    ScriptedHttpServer server(c.reply);
    UseHost(server.HostPort());
    CheckName("abc", "&com=.com&net=.net");
    EXPECT_EQ(window_.rows, c.rows);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Each case's name becomes its test-name suffix, so the names must be unique and use only letters,
// digits and underscores. OkCutShort sends only the first FreePage().size() bytes of the page plus
// 5000 spaces, then resets the connection.
INSTANTIATE_TEST_SUITE_P(
    Statuses, AnswerStatus,
    ::testing::Values(StatusCase{"Ok", PageWithStatus("200 OK"), {"abc.net", "abc.com"}},
                      // A page cut short still lists what arrived before the cut.
                      StatusCase{
                          "OkCutShort",
                          ScriptedReply::Partial(FreePage() + std::string(5000, ' '),
                                                 FreePage().size(), ScriptedReply::After::Reset),
                          {"abc.net", "abc.com"}},
                      StatusCase{"NotFound", PageWithStatus("404 Not Found"), {}},
                      StatusCase{"ServerError", PageWithStatus("500 Internal Server Error"), {}},
                      StatusCase{"Unavailable", PageWithStatus("503 Service Unavailable"), {}},
                      StatusCase{"Redirect", PageWithStatus("302 Found"), {}},
                      StatusCase{"NoContent", PageWithStatus("204 No Content"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// HostPort gives the address in brackets, so this checks that such a host reaches the server and
// is sent a POST to the check path.
TEST_F(CheckHostTest, BracketedIpv6HostIsChecked) {
    if (!testing::Ipv6LoopbackAvailable()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1), so no IPv6 host can be tried";
    }
    ScriptedHttpServer server(ScriptedReply::Body(FreePage()), Loopback::V6);
    UseHost(server.HostPort());  // "[::1]:<port>"
    CheckName("abc", "&com=.com");
    EXPECT_EQ(window_.rows, (std::vector<Text>{"abc.net", "abc.com"}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(testing::RequestLine(server.Requests()[0]), "POST /whois/mcheck.net HTTP/1.1");
}

}  // namespace
}  // namespace vorquel
