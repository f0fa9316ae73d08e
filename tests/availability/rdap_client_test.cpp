// The RDAP layer against a scripted RDAP server on loopback (plain http is
// allowed there only). Nothing is sent past 127.0.0.1.
#include "availability/rdap_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "tests/support/scripted_http_server.h"

namespace vorquel::availability {
namespace {

using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// A 200 domain object; the client must report it as registered.
constexpr const char* kRegistered =
    R"({"objectClassName":"domain","handle":"2336799_DOMAIN_COM-VRSN",
"ldhName":"EXAMPLE.COM","status":["client delete prohibited","client transfer prohibited"],
"events":[{"eventAction":"registration","eventDate":"1995-08-14T04:00:00Z"}],
"rdapConformance":["rdap_level_0"],
"notices":[{"title":"Terms of Use","description":["Service subject to Terms of Use."]}]})";

// The registry's own 404 error object, including rdapConformance.
constexpr const char* kNotFound =
    R"({"errorCode":404,"title":"Not Found","description":["The requested domain was not found."],
"rdapConformance":["rdap_level_0"]})";

// A 404 without rdapConformance whose description says the name is reserved; the client must
// report it as taken, not free.
constexpr const char* kReserved =
    R"({"errorCode":404,"title":"Not Found","description":["This name is reserved by the registry."]})";

constexpr const char* kRdapType = "Content-Type: application/rdap+json";

// Every reply carries the given Content-Type line plus an Access-Control-Allow-Origin header.
ScriptedReply Reply(std::string status, std::string contentType, std::string body) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    reply.status = std::move(status);
    reply.headers = {std::move(contentType), "Access-Control-Allow-Origin: *"};
    return reply;
}

ScriptedReply Rdap(std::string status, std::string body) {
    return Reply(std::move(status), kRdapType, std::move(body));
}

// Retry-After is added only when a value is given, so an empty argument tests a 429 with no
// waiting hint.
ScriptedReply TooManyRequests(std::string retryAfter) {
    ScriptedReply reply =
        Rdap("429 Too Many Requests", R"({"errorCode":429,"title":"Too Many Requests"})");
    if (!retryAfter.empty()) {
        reply.headers.push_back("Retry-After: " + retryAfter);
    }
    return reply;
}

// A pacing board whose RDAP hosts start at this many queries a second.
std::shared_ptr<PacingBoard> StartingAt(double rate) {
    // The rate is written into a one-line pacing table with a wildcard host pattern; if parsing
    // fails, the test is marked failed and an empty table is used instead.
    std::string error;
    std::optional<PacingTable> table =
        PacingTable::Parse("rdap:* " + std::to_string(rate) + " 0.05 1000 32\n", &error);
    EXPECT_TRUE(table) << error;
    return std::make_shared<PacingBoard>(table.value_or(PacingTable{}));
}

// Only com is pointed at the scripted server; starting at 1000 queries a second keeps pacing from
// slowing the tests unless a test lowers it.
RdapOptions PointedAt(const ScriptedHttpServer& server) {
    RdapOptions options;
    options.baseUrls["com"] = server.Url("/rdap/");
    options.pacing = StartingAt(1000);
    options.attemptTimeout = 5s;
    return options;
}

struct AnswerCase {
    const char* label;
    const char* status;
    const char* contentType;
    const char* body;
    Verdict verdict;
    const char* reason;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.label;
}

class RdapAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Each case gets exactly one request, which decides the verdict. The mixed-case name and the
// dotted suffix must still produce a lowercase path and an RDAP Accept header.
TEST_P(RdapAnswers, OneRequestDecides) {
    const AnswerCase& c = GetParam();
    ScriptedHttpServer server(Reply(c.status, c.contentType, c.body));
    RdapClient rdap(PointedAt(server));

    // {} passes an empty stop token, so the check cannot be stopped.
    Evidence e = rdap.Check("Example.com", ".com", Clock::now() + 20s, {});

    EXPECT_EQ(e.verdict, c.verdict) << ReasonWords(e) << " / " << e.detail;
    EXPECT_EQ(e.layer, Layer::Rdap);
    EXPECT_EQ(ReasonWords(e), c.reason);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(testing::RequestLine(requests[0]), "GET /rdap/domain/example.com HTTP/1.1");
    auto headers = testing::RequestHeaderLines(requests[0]);
    EXPECT_NE(std::find(headers.begin(), headers.end(), "Accept: application/rdap+json"),
              headers.end());
}

// Free only on the registry's own "not found"; a page from something in
// between (a proxy, a gateway, a wrong path) decides nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RdapAnswers,
    ::testing::Values(
        AnswerCase{"Registered", "200 OK", kRdapType, kRegistered, Verdict::Taken, "registered"},
        // Verisign's own "not found": a 404 in its media type with an empty body.
        AnswerCase{"EmptyNotFound", "404 Not Found", kRdapType, "", Verdict::Free, "not found"},
        AnswerCase{"ErrorObject", "404 Not Found", kRdapType, kNotFound, Verdict::Free,
                   "not found"},
        AnswerCase{"ErrorObjectAsJson", "404 Not Found",
                   "Content-Type: application/json;charset=UTF-8", kNotFound, Verdict::Free,
                   "not found"},
        AnswerCase{"Reserved", "404 Not Found", kRdapType, kReserved, Verdict::Taken, "reserved"},
        AnswerCase{"HtmlPage", "404 Not Found", "Content-Type: text/html; charset=iso-8859-1",
                   "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n"
                   "<title>404 Not Found</title>\n</head><body>\n<h1>Not Found</h1>\n"
                   "<p>The requested URL was not found on this server.</p>\n</body></html>\n",
                   Verdict::Unknown, "not an RDAP answer"},
        AnswerCase{"GatewayJson", "404 Not Found", "Content-Type: application/json",
                   R"({"message":"Not Found"})", Verdict::Unknown, "not an RDAP answer"},
        AnswerCase{"BadRequest", "400 Bad Request", kRdapType,
                   R"({"errorCode":400,"title":"Bad Request","rdapConformance":["rdap_level_0"]})",
                   Verdict::Unknown, "bad request"},
        AnswerCase{"Forbidden", "403 Forbidden", kRdapType, "", Verdict::Unknown,
                   "unexpected answer"}),
    [](const auto& info) { return std::string(info.param.label); });

// The first query gets a 429 with Retry-After 1; the second query to the same host must wait that
// second, and the rate starting at 100 must end at or below 50.
TEST(RdapClient, RateLimitIsHonouredByTheNextQueryToThatHost) {
    ScriptedHttpServer server(Rdap("404 Not Found", kNotFound));
    server.Push(TooManyRequests("1"));
    RdapOptions options = PointedAt(server);
    options.pacing = StartingAt(100);
    RdapClient rdap(options);

    Evidence limited = rdap.Check("example.com", "com", Clock::now() + 20s, {});
    Evidence next = rdap.Check("vorquel-7q.com", "com", Clock::now() + 20s, {});

    EXPECT_EQ(limited.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(limited), "rate limited");
    // The server's Retry-After hint is handed back to the caller as one second.
    EXPECT_EQ(limited.retryAfter, std::optional<Clock::duration>(1s));
    EXPECT_EQ(next.verdict, Verdict::Free);
    // The server saw the second query at least the requested second after the first.
    auto times = server.RequestTimes();
    ASSERT_EQ(times.size(), 2u);
    // Measured from the server's arrival times, so the delay is the client's and not the test's.
    EXPECT_GE(times[1] - times[0], 1s);
    EXPECT_LE(rdap.RateOf(server.HostPort()), 50);  // and the rate was halved
}

// Retry-After 60 reaches past the second check's two-second deadline, so that check returns "rate
// limited" at once and sends nothing.
TEST(RdapClient, RateLimitPastTheDeadlineSendsNothingMore) {
    ScriptedHttpServer server(Rdap("404 Not Found", kNotFound));
    server.Push(TooManyRequests("60"));
    RdapClient rdap(PointedAt(server));

    rdap.Check("example.com", "com", Clock::now() + 20s, {});
    auto start = Clock::now();
    Evidence e = rdap.Check("vorquel-7q.com", "com", start + 2s, {});

    EXPECT_EQ(ReasonWords(e), "rate limited");
    EXPECT_LT(Clock::now() - start, 1s);  // told at once, not after waiting
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Sixteen workers share one host that always answers 429 without Retry-After, with a rate of 10 a
// second and a 1200 ms deadline; every worker must end rate limited.
TEST(RdapClient, AStormOfWorkersMeetsOneSlowingGate) {
    ScriptedHttpServer server(TooManyRequests(""));
    RdapOptions options = PointedAt(server);
    options.pacing = StartingAt(10);
    RdapClient rdap(options);

    constexpr int kWorkers = 16;
    std::vector<std::future<Evidence>> results;
    const auto deadline = Clock::now() + 1200ms;
    for (int i = 0; i < kWorkers; ++i) {
        results.push_back(std::async(std::launch::async, [&, i] {
            return rdap.Check("name" + std::to_string(i) + ".com", "com", deadline, {});
        }));
    }
    for (auto& result : results) {
        Evidence e = result.get();
        EXPECT_EQ(ReasonWords(e), "rate limited") << e.detail;
    }
    // Starts 200 then 400 ms apart, the next 800 ms later, past the deadline: at
    // most three requests reach the server, however many workers ask.
    EXPECT_LE(server.Requests().size(), 3u);
    EXPECT_GE(server.Requests().size(), 2u);
    // At most 2.5 means the starting rate of 10 was halved at least twice.
    EXPECT_LE(rdap.RateOf(server.HostPort()), 2.5);
}

// Retry-After 0 lets the next query go at once; the 429 halves 40 to exactly 20, and good answers
// afterwards raise it again.
TEST(RdapClient, GoodAnswersRaiseTheRateAgainAfterA429) {
    ScriptedHttpServer server(Rdap("404 Not Found", kNotFound));
    server.Push(TooManyRequests("0"));
    RdapOptions options = PointedAt(server);
    options.pacing = StartingAt(40);
    RdapClient rdap(options);

    rdap.Check("example.com", "com", Clock::now() + 20s, {});
    const double cut = rdap.RateOf(server.HostPort());
    EXPECT_EQ(cut, 20);
    // A window of good answers at the cut rate (eight at 20 a second).
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(rdap.Check("free.com", "com", Clock::now() + 20s, {}).verdict, Verdict::Free);
    }
    EXPECT_GT(rdap.RateOf(server.HostPort()), cut);
    // The rate rises after the good answers but never above 40, the rate that was refused.
    EXPECT_LE(rdap.RateOf(server.HostPort()), 40);  // back toward, not past, what was refused
}

struct RetryCase {
    const char* label;
    std::vector<ScriptedReply> replies;
    std::size_t requests;
    Verdict verdict;
    const char* reason;
};

void PrintTo(const RetryCase& c, std::ostream* out) {
    *out << c.label;
}

class RdapRetries : public ::testing::TestWithParam<RetryCase> {};

// Three attempts of 300 ms each inside a 30-second deadline; once the pushed replies are used up,
// the server's default not-found answers.
TEST_P(RdapRetries, ServerErrorsAndTimeOutsAreTriedABoundedNumberOfTimes) {
    const RetryCase& c = GetParam();
    ScriptedHttpServer server(Rdap("404 Not Found", kNotFound));
    for (const ScriptedReply& reply : c.replies) {
        server.Push(reply);
    }
    RdapOptions options = PointedAt(server);
    options.attempts = 3;
    options.attemptTimeout = 300ms;
    RdapClient rdap(options);

    Evidence e = rdap.Check("example.com", "com", Clock::now() + 30s, {});

    EXPECT_EQ(e.verdict, c.verdict) << ReasonWords(e) << " / " << e.detail;
    EXPECT_EQ(ReasonWords(e), c.reason);
    EXPECT_EQ(server.Requests().size(), c.requests);
}

// Server errors and silence are retried up to the attempt limit, a success ends the retries early,
// and a 429 is never retried.
INSTANTIATE_TEST_SUITE_P(
    Cases, RdapRetries,
    ::testing::Values(
        RetryCase{"ThreeServerErrors",
                  {Rdap("503 Service Unavailable", ""), Rdap("500 Internal Server Error", ""),
                   Rdap("502 Bad Gateway", "")},
                  3,
                  Verdict::Unknown,
                  "server error"},
        RetryCase{"ServerErrorThenAnswer",
                  {Rdap("503 Service Unavailable", ""), Rdap("200 OK", kRegistered)},
                  2,
                  Verdict::Taken,
                  "registered"},
        RetryCase{"SilentEveryTime",
                  {ScriptedReply::Idle(), ScriptedReply::Idle(), ScriptedReply::Idle()},
                  3,
                  Verdict::Unknown,
                  "timed out"},
        RetryCase{
            "RateLimitIsNotRetried", {TooManyRequests("")}, 1, Verdict::Unknown, "rate limited"}),
    [](const auto& info) { return std::string(info.param.label); });

// A port with no listener gives an Unknown verdict with serverUnreachable set, not a timeout.
TEST(RdapClient, NothingListeningMeansUnreachable) {
    RdapOptions options;
    options.baseUrls["com"] =
        "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/rdap/";
    RdapClient rdap(options);
    Evidence e = rdap.Check("example.com", "com", Clock::now() + 20s, {});
    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_TRUE(e.serverUnreachable);
}

// requests is how many requests the server should see: two when the redirect is followed, one when
// it is refused.
struct RedirectCase {
    const char* label;
    const char* status;
    // Where the redirect leads; "{server}" stands for the scripted server's own
    // http://127.0.0.1:PORT, "{port}" for its port.
    const char* location;
    std::size_t requests;
    Verdict verdict;
    const char* reason;
};

void PrintTo(const RedirectCase& c, std::ostream* out) {
    *out << c.label;
}

class RdapRedirects : public ::testing::TestWithParam<RedirectCase> {};

// Only the first occurrence of each placeholder is replaced.
std::string Expanded(std::string text, const ScriptedHttpServer& server) {
    for (auto [name, value] : {std::pair<std::string, std::string>{"{server}", server.Url("")},
                               {"{port}", std::to_string(server.Port())}}) {
        if (auto at = text.find(name); at != std::string::npos) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// Redirects are followed only on the base URL's host, and only where plain
// http would be allowed too; another host's "not found" says nothing.
TEST_P(RdapRedirects, FollowedOnlyOnTheBaseUrlsHost) {
    const RedirectCase& c = GetParam();
    // After a followed redirect, the server's default empty 404 in the RDAP media type yields "not
    // found".
    ScriptedHttpServer server(Rdap("404 Not Found", ""));
    ScriptedReply moved = Rdap(c.status, "");
    moved.headers.push_back("Location: " + Expanded(c.location, server));
    server.Push(moved);
    RdapClient rdap(PointedAt(server));

    Evidence e = rdap.Check("example.com", "com", Clock::now() + 20s, {});

    EXPECT_EQ(e.verdict, c.verdict) << ReasonWords(e) << " / " << e.detail;
    EXPECT_EQ(ReasonWords(e), c.reason);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    // The followed request must use the path given in Location, whether that path was absolute or
    // relative.
    if (c.requests == 2) {
        EXPECT_EQ(testing::RequestLine(requests[1]), "GET /elsewhere/domain/example.com HTTP/1.1");
    }
}

// Absolute and relative redirects to the same server are followed; a different host, including a
// different loopback address, and plain http off loopback are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RdapRedirects,
    ::testing::Values(RedirectCase{"SameHost", "301 Moved Permanently",
                                   "{server}/elsewhere/domain/example.com", 2, Verdict::Free,
                                   "not found"},
                      RedirectCase{"SameHostRelative", "307 Temporary Redirect",
                                   "/elsewhere/domain/example.com", 2, Verdict::Free, "not found"},
                      RedirectCase{"AnotherHostOverHttps", "302 Found",
                                   "https://rdap.example.net/domain/example.com", 1,
                                   Verdict::Unknown, "redirect to another host"},
                      RedirectCase{"AnotherLoopbackAddress", "308 Permanent Redirect",
                                   "http://127.0.0.2:{port}/elsewhere/domain/example.com", 1,
                                   Verdict::Unknown, "redirect to another host"},
                      RedirectCase{"PlainHttpOffLoopback", "301 Moved Permanently",
                                   "http://rdap.example.net/domain/example.com", 1,
                                   Verdict::Unknown, "redirect off https"}),
    [](const auto& info) { return std::string(info.param.label); });

// The server never answers and every timeout is 60 seconds, so only the stop request can end the
// check.
TEST(RdapClient, StopEndsAWaitingCheckAtOnce) {
    ScriptedHttpServer server(ScriptedReply::Idle());
    RdapOptions options = PointedAt(server);
    options.attemptTimeout = 60s;
    RdapClient rdap(options);
    std::stop_source stop;

    auto check = std::async(std::launch::async, [&] {
        return rdap.Check("example.com", "com", Clock::now() + 60s, stop.get_token());
    });
    // Waiting for the request to arrive makes the stop land while the check is waiting for an
    // answer, not before it sends.
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    auto stoppedAt = Clock::now();
    stop.request_stop();
    ASSERT_EQ(check.wait_for(10s), std::future_status::ready);
    auto took = Clock::now() - stoppedAt;

    EXPECT_EQ(ReasonWords(check.get()), "stopped");
    EXPECT_LT(took, 1s);  // loose: "at once" under sanitizers and load
}

// The override ".XYZ" covers xyz regardless of case and leading dot, and com and org come from the
// default bootstrap. Neither cn nor com.cn is covered, and checking an uncovered name gives "not
// covered".
TEST(RdapClient, CoversWhatTheBootstrapOrAnOverrideNames) {
    RdapOptions options;
    options.baseUrls[".XYZ"] = "https://rdap.xyz.test/";
    RdapClient rdap(options);
    ASSERT_TRUE(rdap.Loaded()) << rdap.LoadError();
    EXPECT_TRUE(rdap.Covers(".com"));
    EXPECT_TRUE(rdap.Covers("org"));
    EXPECT_TRUE(rdap.Covers("xyz"));
    EXPECT_FALSE(rdap.Covers(".cn"));
    EXPECT_FALSE(rdap.Covers(".com.cn"));
    Evidence e = rdap.Check("baidu.cn", "cn", Clock::now() + 1s, {});
    EXPECT_EQ(ReasonWords(e), "not covered");
}

// A plain-http base URL to a host that is not loopback is not used, and the bootstrap file cannot
// be read, so nothing loads and com is not covered.
TEST(RdapClient, PlainHttpOnlyToLoopback) {
    RdapOptions options;
    options.bootstrapFile = "/nonexistent/rdap-bootstrap.json";
    options.baseUrls["com"] = "http://rdap.example-registry.test/";
    RdapClient rdap(options);
    EXPECT_FALSE(rdap.Loaded());
    Evidence e = rdap.Check("example.com", "com", Clock::now() + 1s, {});
    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(e), "not covered");
}

}  // namespace
}  // namespace vorquel::availability
