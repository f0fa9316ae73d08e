// The request worker seen from the wire and from the caller: the exact header
// block, the method dispatch, the proxy form, cookie capture and the faults of
// a server, each through TimedRequest and the scripted loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "http/inet.h"
#include "http/request_globals.h"
#include "http/timed_request.h"
#include "runtime/gbk.h"
#include "tests/support/scripted_http_server.h"

namespace vorquel {
namespace {

using testing::RequestBody;
using testing::RequestHeaderLines;
using testing::RequestLine;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// The User-Agent line the worker sends on every request, always right after Host.
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The default Accept line, sent unless the caller's headers carry an Accept of their own in any
// letter case.
const std::string kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";
// The default Accept-Language line, sent unless the caller gives one.
const std::string kLanguageLine = "Accept-Language: zh-cn";
// Added with Content-Length only for a POST whose body is not empty.
const std::string kBodyTypeLine = "Content-Type: application/x-www-form-urlencoded";

// ---- The header block on the wire --------------------------------------------

struct WireCase {
    // `method` is passed as given (empty means GET), `headers` is the caller's CRLF block, and
    // `requestLine` is the line expected on the wire.
    const char* name;
    Text method;
    Text headers;
    Text body;
    std::string requestLine;
    // The lines after Host and User-Agent; "REFERER" stands for the Referer line of the URL.
    std::vector<std::string> lines;
};

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class WireShape : public ::testing::TestWithParam<WireCase> {};

// A single request to the loopback server; the caller's lines come first, then whichever defaults
// they do not replace.
TEST_P(WireShape, HeaderBlockAndBodyGoOutExactly) {
    const WireCase& c = GetParam();
    ScriptedHttpServer server(ScriptedReply::Body("ok"));
    const std::string url = server.Url("/a");

    // The arguments are URL, method, proxy (empty for direct), header block, body and a 30-second
    // limit.
    ByteBuffer result = TimedRequest(url, c.method, "", c.headers, c.body, 30);

    EXPECT_EQ(result.Bytes(), "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string raw = server.Requests()[0];
    EXPECT_EQ(RequestLine(raw), c.requestLine);
    // Every request starts with Host and the agent line; the case's lines follow, with "REFERER"
    // replaced by a Referer naming the requested URL itself.
    std::vector<std::string> expected = {"Host: " + server.HostPort(), kAgentLine};
    for (const std::string& line : c.lines) {
        expected.push_back(line == "REFERER" ? "Referer: " + url : line);
    }
    EXPECT_EQ(RequestHeaderLines(raw), expected);
    EXPECT_EQ(RequestBody(raw), c.body);
}

// Content-Length 6 in the POST case below shows the length counts the bytes sent in GBK, not
// characters (1 + 4) or UTF-8 bytes (3 + 4).
const Text kGbkBody = Utf8ToGbk("中") + "abcd";  // 2 + 4 bytes

// Defaults follow the caller's block in the order Accept, Referer, Accept-Language; a caller
// Content-Type does not replace the POST's default, so both go out.
INSTANTIATE_TEST_SUITE_P(
    Requests, WireShape,
    ::testing::Values(WireCase{"EmptyMethodIsGetWithTheThreeDefaults",
                               "",
                               "",
                               "",
                               "GET /a HTTP/1.1",
                               {kAcceptLine, "REFERER", kLanguageLine}},
                      WireCase{"GetWithoutCallerHeaders",
                               "GET",
                               "",
                               "",
                               "GET /a HTTP/1.1",
                               {kAcceptLine, "REFERER", kLanguageLine}},
                      WireCase{"PostOfGbkBodyCountsBytes",
                               "POST",
                               "",
                               kGbkBody,
                               "POST /a HTTP/1.1",
                               {kAcceptLine, "REFERER", kLanguageLine, kBodyTypeLine,
                                "Content-Length: 6"}},
                      WireCase{"PostWithEmptyBodySendsNoBodyLines",
                               "POST",
                               "",
                               "",
                               "POST /a HTTP/1.1",
                               {kAcceptLine, "REFERER", kLanguageLine}},
                      WireCase{"CallerAcceptInOtherCaseSuppressesDefaultAccept",
                               "",
                               "accept: text/html\r\n",
                               "",
                               "GET /a HTTP/1.1",
                               {"accept: text/html", "REFERER", kLanguageLine}},
                      WireCase{"CallerAcceptLanguageDoesNotSuppressAccept",
                               "",
                               "Accept-Language: en\r\n",
                               "",
                               "GET /a HTTP/1.1",
                               {"Accept-Language: en", kAcceptLine, "REFERER"}},
                      WireCase{"CallerRefererSuppressesDefaultReferer",
                               "",
                               "Referer: http://elsewhere/\r\n",
                               "",
                               "GET /a HTTP/1.1",
                               {"Referer: http://elsewhere/", kAcceptLine, kLanguageLine}},
                      WireCase{"CallerContentTypeGoesOutTwice",
                               "POST",
                               "Content-Type: text/plain\r\n",
                               "q=1",
                               "POST /a HTTP/1.1",
                               {"Content-Type: text/plain", kAcceptLine, "REFERER", kLanguageLine,
                                kBodyTypeLine, "Content-Length: 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Method dispatch ---------------------------------------------------------

class RefusedMethod : public ::testing::TestWithParam<const char*> {};

// Only the exact spellings are dispatched; "get", "Post" and "PUT" must fail without waiting for
// the 30-second limit.
TEST_P(RefusedMethod, FailsAtOnceWithNothingSent) {
    ScriptedHttpServer server(ScriptedReply::Body("ok"));
    const auto start = Clock::now();
    ByteBuffer result = TimedRequest(server.Url("/a"), GetParam(), "", "", "q=1", 30);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "waited for the time limit";
    EXPECT_EQ(result.Size(), 0u);
    // g_worker must read 0 once the call has returned.
    EXPECT_EQ(g_worker.load(), 0);

    // The server serves in order: had the refused request connected, the
    // request below would not be the first and only connection.
    EXPECT_EQ(TimedRequest(server.Url("/b"), "GET", "", "", "", 30).Bytes(), "ok");
    // A count of one proves the refused request never opened a connection.
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(RequestLine(server.Requests().at(0)), "GET /b HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(OtherSpellings, RefusedMethod, ::testing::Values("get", "Post", "PUT"));

// ---- Proxy -------------------------------------------------------------------

TEST(Proxy, HttpRequestsGoToTheProxyInAbsoluteForm) {
    // The proxy answers every request with "via proxy".
    ScriptedHttpServer proxy(ScriptedReply::Body("via proxy"));
    // The target host is never resolved: only the proxy is connected to.
    const Text url = "http://srv.invalid:81/a?b=1";
    EXPECT_EQ(TimedRequest(url, "", proxy.HostPort(), "", "", 30).Bytes(), "via proxy");
    EXPECT_EQ(TimedRequest("http://srv.invalid/x", "", proxy.HostPort(), "", "", 30).Bytes(),
              "via proxy");

    ASSERT_EQ(proxy.Requests().size(), 2u);
    // The absolute URL keeps the port and the query string, and Host names the target with its
    // port, not the proxy.
    EXPECT_EQ(RequestLine(proxy.Requests()[0]), "GET http://srv.invalid:81/a?b=1 HTTP/1.1");
    EXPECT_EQ(RequestHeaderLines(proxy.Requests()[0]),
              (std::vector<std::string>{"Host: srv.invalid:81", kAgentLine, kAcceptLine,
                                        "Referer: " + url, kLanguageLine}));
    // With no port in the URL, none is added to the absolute form.
    EXPECT_EQ(RequestLine(proxy.Requests()[1]), "GET http://srv.invalid/x HTTP/1.1");
}

TEST(Proxy, ProxyOfBlanksMeansDirectAccess) {
    ScriptedHttpServer server(ScriptedReply::Body("direct"));
    // A proxy string of blanks only is treated as no proxy, so the request goes straight to the
    // server in origin form.
    EXPECT_EQ(TimedRequest(server.Url("/d"), "", "  ", "", "", 30).Bytes(), "direct");
    EXPECT_EQ(RequestLine(server.Requests().at(0)), "GET /d HTTP/1.1");
}

// ---- An IPv6 host ----------------------------------------------------------------

TEST(Ipv6Host, BracketedAddressIsConnectedToAndKeepsItsCookies) {
    if (!testing::Ipv6LoopbackAvailable()) {
        // Skipping avoids a failure that comes from the machine rather than from the worker.
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1), so no IPv6 host can be tried";
    }
    ClearNetCookies();
    ScriptedReply setter = ScriptedReply::Body("six");
    setter.headers = {"Set-Cookie: sid=v6; path=/"};
    // Replies are taken in order: the pushed setter answers the first request, and the default
    // "again" answers the ones after it.
    ScriptedHttpServer server(ScriptedReply::Body("again"), testing::Loopback::V6);
    server.Push(setter);
    const std::string url = server.Url("/whois/mcheck.net");
    // The URL must carry the bracketed loopback address, or the case would not test an IPv6 host.
    ASSERT_EQ(url.rfind("http://[::1]:", 0), 0u);

    EXPECT_EQ(TimedRequest(url, "POST", "", "", "q=1", 30).Bytes(), "six");
    EXPECT_EQ(TimedRequest(url, "", "", "", "", 30).Bytes(), "again");

    ASSERT_EQ(server.Requests().size(), 2u);
    const std::string first = server.Requests()[0];
    EXPECT_EQ(RequestLine(first), "POST /whois/mcheck.net HTTP/1.1");
    EXPECT_EQ(RequestHeaderLines(first),
              (std::vector<std::string>{"Host: " + server.HostPort(), kAgentLine, kAcceptLine,
                                        "Referer: " + url, kLanguageLine, kBodyTypeLine,
                                        "Content-Length: 3"}));
    // The cookie is stored under the bracketed host without its port, attributes included.
    EXPECT_EQ(NetCookieData("http://[::1]", "sid"), "v6; path=/");
    const auto again = RequestHeaderLines(server.Requests()[1]);
    // It is sent back as name=value only, without "path=/".
    EXPECT_NE(std::find(again.begin(), again.end(), "Cookie: sid=v6"), again.end());
    ClearNetCookies();
}

// ---- Cookies -----------------------------------------------------------------

std::string CookieLineOf(const std::string& raw) {
    // Returns the first header line that starts with "Cookie: ", or an empty string when the
    // request carried none.
    for (const std::string& line : RequestHeaderLines(raw)) {
        if (line.rfind("Cookie: ", 0) == 0) {
            return line;
        }
    }
    return {};
}

struct CookieCase {
    const char* name;
    std::vector<std::string> responseHeaders;
    Text cookieName;
    Text cookieData;
    std::string sentLine;
};

void PrintTo(const CookieCase& c, std::ostream* os) {
    *os << c.name;
}

class CookieCapture : public ::testing::TestWithParam<CookieCase> {
  protected:
    // The store is process-wide, so each case starts empty and leaves nothing for the next one.
    void SetUp() override { ClearNetCookies(); }
    void TearDown() override { ClearNetCookies(); }
};

TEST_P(CookieCapture, StoredForTheHostAndSentOnlyToIt) {
    const CookieCase& c = GetParam();
    ScriptedReply setter = ScriptedReply::Body("set");
    setter.headers = c.responseHeaders;
    ScriptedHttpServer server(ScriptedReply::Body("plain"));
    server.Push(setter);

    // The first request gets the pushed reply and its Set-Cookie lines.
    EXPECT_EQ(TimedRequest(server.Url("/set"), "", "", "", "", 30).Bytes(), "set");
    EXPECT_EQ(NetCookieData("http://127.0.0.1", c.cookieName), c.cookieData);

    TimedRequest(server.Url("/again"), "", "", "", "", 30);
    // Same server and port, reached as "localhost": cookies are kept per host name, not per
    // address, so none may be sent.
    const std::string otherHost = "http://localhost:" + std::to_string(server.Port()) + "/other";
    EXPECT_EQ(TimedRequest(otherHost, "", "", "", "", 30).Bytes(), "plain");

    ASSERT_EQ(server.Requests().size(), 3u);
    // Nothing is stored before the first request, so it carries no Cookie line.
    EXPECT_EQ(CookieLineOf(server.Requests()[0]), "");
    EXPECT_EQ(CookieLineOf(server.Requests()[1]), c.sentLine);
    EXPECT_EQ(CookieLineOf(server.Requests()[2]), "") << "a cookie went to another host";
}

// The name ends at the first '=' and the rest, attributes included, is the data; headers past 1
// KiB are still read; "set-cookie" in lower case counts and both cookies go out in order; a line
// without '=' is stored under an empty name and sent bare.
INSTANTIATE_TEST_SUITE_P(
    SetCookieLines, CookieCapture,
    ::testing::Values(CookieCase{"NameEndsAtTheFirstEquals",
                                 {"Set-Cookie: sid=ab=c; path=/"},
                                 "sid",
                                 "ab=c; path=/",
                                 "Cookie: sid=ab=c"},
                      CookieCase{"HeaderBlockOverOneKilobyte",
                                 {"X-Filler: " + std::string(3000, 'f'), "Set-Cookie: big=1"},
                                 "big",
                                 "1",
                                 "Cookie: big=1"},
                      CookieCase{"LowerCaseMarkerAndTwoCookies",
                                 {"set-cookie: a=1; path=/", "Set-Cookie: b=2"},
                                 "b",
                                 "2",
                                 "Cookie: a=1; b=2"},
                      CookieCase{"LineWithoutEqualsHasEmptyName",
                                 {"Set-Cookie: lonely"},
                                 "",
                                 "lonely",
                                 "Cookie: lonely"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Faults of the server ------------------------------------------------------

struct FaultCase {
    const char* name;
    // Ignored when `refused` is set: the server still starts, but the URL points at an unused
    // port.
    ScriptedReply reply;
    bool refused;          // no server listens at all
    std::string expected;  // the response body
    bool timesOut;         // a 2-second limit passes before the worker ends
    int status;            // the status code the caller sees
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Letters only, with byte i = 'a' + (7i + i/251) % 26: i=0 gives 'a', i=1 gives 'h', and the i/251
// term shifts the cycle so it does not simply repeat every 26 bytes.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return s;
}

ScriptedReply Delayed(std::string body, std::chrono::milliseconds delay) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    // Headers and body are held back by `delay`, here 300 ms against a 30-second limit.
    reply.delay = delay;
    return reply;
}

ScriptedReply Dripping(std::string body) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    // 100 bytes every 20 ms: 1000 bytes arrive over about 10 intervals, roughly 200 ms.
    reply.dripBytes = 100;
    reply.dripInterval = std::chrono::milliseconds(20);
    return reply;
}

ScriptedReply WithoutLength(std::string body) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    // Without Content-Length, the body ends only when the server closes the connection.
    reply.contentLength = false;
    return reply;
}

class ServerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServerFault, GivesItsResult) {
    const FaultCase& c = GetParam();
    ScriptedHttpServer server(c.reply);
    // Refused cases use a loopback port that nothing listens on.
    const std::string url =
        c.refused ? "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()) + "/f"
                  : server.Url("/f");
    // A short limit where the time-out is the expected end; elsewhere a long one,
    // which the request must not wait for.
    const int limit = c.timesOut ? 2 : 30;

    const auto start = Clock::now();
    // Every case is a POST of "q=1", so the request carries a body.
    TimedResponse result = TimedRequestWithStatus(url, "POST", "", "", "q=1", limit);
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(result.body.Bytes(), c.expected);
    EXPECT_EQ(result.status, c.status);
    // Whatever the outcome, g_worker must read 0 once the call returns.
    EXPECT_EQ(g_worker.load(), 0);
    EXPECT_TRUE(g_response.IsNone()) << "the body was copied, not handed over";
    if (c.timesOut) {
        // A time-out must end after the limit but less than five seconds past it.
        EXPECT_GT(elapsed, std::chrono::seconds(limit));
        // Bounded loosely: sanitizer builds on a loaded machine are slow; the
        // benchmark measures how soon after the limit the call returns.
        EXPECT_LT(elapsed, std::chrono::seconds(limit + 5));
    } else {
        // Every other outcome must arrive before the 30-second limit.
        EXPECT_LT(elapsed, std::chrono::seconds(limit));
    }
}

using After = ScriptedReply::After;

// An endless body slow enough that the time limit comes long before the response limit.
ScriptedReply SlowEndless() {
    ScriptedReply reply = ScriptedReply::Endless();
    // About 4096 bytes every 10 ms: over a 2-second limit, roughly 200 drips, about 800 KiB.
    reply.dripBytes = 4096;
    reply.dripInterval = std::chrono::milliseconds(10);
    return reply;
}

ScriptedReply WithStatus(std::string status, std::string body) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    // Replaces the status line's code and reason; the body is served as usual.
    reply.status = std::move(status);
    return reply;
}

// A refused or unanswered request gives an empty body and status 0; a cut or malformed body keeps
// what arrived, with status 200; a time-out discards any partial body and gives status 0; 3 << 20
// is a 3 MiB body.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServerFault,
    ::testing::Values(
        FaultCase{"Refused", {}, true, "", false, 0},
        FaultCase{"CloseWithoutAnswer", ScriptedReply::CloseWithoutAnswer(), false, "", false, 0},
        FaultCase{"ZeroByteBody", ScriptedReply::Body(""), false, "", false, 200},
        FaultCase{"AnswerAfterADelay", Delayed("late", std::chrono::milliseconds(300)), false,
                  "late", false, 200},
        FaultCase{"SlowDrip", Dripping(Pattern(1000)), false, Pattern(1000), false, 200},
        FaultCase{"BodyLargerThanTheLayersBuffer", ScriptedReply::Body(Pattern(3 << 20)), false,
                  Pattern(3 << 20), false, 200},
        FaultCase{"BodyEndedByClose", WithoutLength(Pattern(5000)), false, Pattern(5000), false,
                  200},
        FaultCase{"ResetMidBodyKeepsWhatArrived",
                  ScriptedReply::Partial(Pattern(100000), 3000, After::Reset), false, Pattern(3000),
                  false, 200},
        FaultCase{"ShortBodyKeepsWhatArrived",
                  ScriptedReply::Partial(Pattern(1000), 400, After::Close), false, Pattern(400),
                  false, 200},
        FaultCase{"MalformedChunkedKeepsTheGoodChunk", ScriptedReply::MalformedChunked("hello"),
                  false, "hello", false, 200},
        // Error pages and redirects arrive whole, with their status.
        FaultCase{"NotFoundPage", WithStatus("404 Not Found", "<h1>Not Found</h1>"), false,
                  "<h1>Not Found</h1>", false, 404},
        FaultCase{"ServerErrorPage",
                  WithStatus("503 Service Unavailable", "<h1>Service Unavailable</h1>"), false,
                  "<h1>Service Unavailable</h1>", false, 503},
        FaultCase{"RedirectNotFollowed", WithStatus("302 Found", "<a href=\"/x\">moved</a>"), false,
                  "<a href=\"/x\">moved</a>", false, 302},
        FaultCase{"IdleTimesOut", ScriptedReply::Idle(), false, "", true, 0},
        FaultCase{"PartialBodyDiscardedOnTimeOut",
                  ScriptedReply::Partial(Pattern(10000), 4000, After::Hold), false, "", true, 0},
        FaultCase{"EndlessStreamUnderTheLimitTimesOut", SlowEndless(), false, "", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorquel
