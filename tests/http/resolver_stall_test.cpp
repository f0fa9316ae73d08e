// A name lookup of the check host that never ends must not hold the window: the
// time-out and the cancel (the window closing) return while the lookup is
// still blocked, and the next request works.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "http/request_globals.h"
#include "http/timed_request.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/stalled_resolver.h"

namespace vorquel {
namespace {

using std::chrono::seconds;
using testing::kStalledHost;
using testing::ReleaseStalledLookups;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using testing::StalledLookupsInFlight;
using testing::WaitForStalledLookups;

const std::string kStalledUrl = std::string("http://") + kStalledHost + ":8043/whois/mcheck.net";

enum class End { TimeLimit, Cancel };

struct StallCase {
    const char* name;
    End end;
    int timeLimit;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class StalledLookup : public ::testing::TestWithParam<StallCase> {
  protected:
    void TearDown() override {
        EXPECT_TRUE(ReleaseStalledLookups(seconds(30))) << "a stalled lookup did not end";
    }
};

TEST_P(StalledLookup, RequestEndsWhileTheLookupIsStillBlocked) {
    const StallCase& c = GetParam();
    std::thread canceller;
    if (c.end == End::Cancel) {
        // The window closing: a cancel once the lookup is under way.
        canceller = std::thread([] {
            if (WaitForStalledLookups(1, seconds(30))) {
                CancelTimedRequest();
            }
        });
    }

    ByteBuffer result = TimedRequest(kStalledUrl, "POST", "", "", "query=abc", c.timeLimit);
    // Counted before anything else can release it: the lookup still hangs.
    const std::size_t blocked = StalledLookupsInFlight();
    if (canceller.joinable()) {
        canceller.join();
    }

    EXPECT_EQ(blocked, 1u) << "the request waited for the resolver to give up";
    EXPECT_EQ(result.Size(), 0u);
    EXPECT_EQ(g_worker.load(), 0);
    EXPECT_FALSE(RequestInFlight());

    // The abandoned lookup leaves nothing behind that the next request meets.
    ScriptedHttpServer server(ScriptedReply::Body("next"));
    EXPECT_EQ(TimedRequest(server.Url("/next"), "", "", "", "", 30).Bytes(), "next");
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledLookup,
                         ::testing::Values(StallCase{"TimeLimitPasses", End::TimeLimit, 1},
                                           StallCase{"WindowClosesDuringTheLookup", End::Cancel,
                                                     60}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorquel
