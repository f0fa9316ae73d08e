// The request layer on its own: bounded reads, the raw header block, the header
// block sent as given, proxy lists, the cookie store and cancellation of a
// network wait from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "http/inet.h"
#include "tests/support/scripted_http_server.h"

namespace vorquel {
namespace {

using std::chrono::seconds;
using testing::RequestHeaderLines;
using testing::RequestLine;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// One request's handles, closed in order at the end of the scope.
struct Exchange {
    // Each handle stays null until the constructor opens it.
    NetRoot* root = nullptr;
    NetConnection* connection = nullptr;
    NetRequest* request = nullptr;

    // Each handle is opened from the one before it (root, then connection, then request), so the
    // order here is fixed.
    Exchange(NetAccess access, const Text& proxyList, const Text& host, int port, const Text& verb,
             const Text& path) {
        root = OpenNetRoot("agent/1", access, proxyList);
        connection = ConnectNet(root, host, port);
        request = OpenNetRequest(connection, verb, path, "HTTP/1.1", true);
    }
    // Closes in the reverse order of opening: the request before its connection, and the
    // connection before the root.
    ~Exchange() {
        CloseNetHandle(request);
        CloseNetHandle(connection);
        CloseNetHandle(root);
    }
};

// Asks for at most `n` bytes per call until a read returns 0, and records the largest count
// returned; `n` must not exceed the 512-byte buffer.
std::string ReadAll(NetRequest* request, int n, int* largestRead) {
    std::string body;
    char buffer[512];
    while (int count = ReadNetResponse(request, buffer, n)) {
        *largestRead = std::max(*largestRead, count);
        body.append(buffer, static_cast<std::size_t>(count));
    }
    return body;
}

TEST(NetRead, HandsOutAtMostTheAskedBytesUntilTheEnd) {
    // Byte i is i*131 % 251 (byte 2 is 262 % 251 = 11), so a dropped, repeated or reordered chunk
    // changes the body.
    std::string body(70000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 131 % 251);
    }
    ScriptedHttpServer server(ScriptedReply::Body(body));
    Exchange x(NetAccess::Direct, "", "127.0.0.1", server.Port(), "GET", "/r");
    ASSERT_TRUE(SendNetRequest(x.request, "", ""));
    int largest = 0;
    EXPECT_EQ(ReadAll(x.request, 7, &largest), body);
    // Reading 7 bytes at a time, the largest read must be exactly 7: no read hands out more than
    // was asked, and at least one fills the request.
    EXPECT_EQ(largest, 7);
    char byte;
    // Once the end is reached, a further read still returns 0.
    EXPECT_EQ(ReadNetResponse(x.request, &byte, 1), 0);
}

TEST(NetHeaders, RawBlockIsTheWholeResponseHeadWithCrlfLineEnds) {
    ScriptedReply reply = ScriptedReply::Body("ok");
    reply.status = "201 Created";
    reply.headers = {"X-A: 1", "X-Long: " + std::string(5000, 'l')};
    ScriptedHttpServer server(reply);
    // The verb is empty here; the test looks only at the header block that comes back.
    Exchange x(NetAccess::Direct, "", "127.0.0.1", server.Port(), "", "/h");
    ASSERT_TRUE(SendNetRequest(x.request, "", ""));
    // The block starts with the status line, keeps the 5000-byte header whole, includes the
    // Content-Length and Connection lines the scripted server adds, and ends with the empty line,
    // all with CRLF line ends.
    EXPECT_EQ(QueryRawHeaders(x.request),
              "HTTP/1.1 201 Created\r\nX-A: 1\r\nX-Long: " + std::string(5000, 'l') +
                  "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
}

TEST(NetHeaders, BlockGoesOutAsGivenAfterHostAndAgent) {
    ScriptedHttpServer server;
    // The path holds ".." and a percent escape; both must reach the wire unchanged.
    Exchange x(NetAccess::Direct, "", "127.0.0.1", server.Port(), "POST", "/a/../b?c=%41");
    const Text block =
        "X-Empty:\r\nContent-Type: one\r\nContent-Type: two\r\nAccept: a\r\nContent-Length: 3\r\n";
    ASSERT_TRUE(SendNetRequest(x.request, block, "xyz"));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string raw = server.Requests()[0];
    EXPECT_EQ(RequestLine(raw), "POST /a/../b?c=%41 HTTP/1.1");
    // After Host (address and port) and the User-Agent given to OpenNetRoot, the caller's lines
    // follow in the order given, including the empty-valued one and the repeated Content-Type.
    EXPECT_EQ(RequestHeaderLines(raw),
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.Port()),
                                        "User-Agent: agent/1", "X-Empty:", "Content-Type: one",
                                        "Content-Type: two", "Accept: a", "Content-Length: 3"}));
    EXPECT_EQ(testing::RequestBody(raw), "xyz");
}

struct ProxyListCase {
    const char* name;
    // `usable` says whether OpenNetRoot accepts the list with the proxy's address appended.
    std::string listBeforeAddress;  // the proxy address follows
    bool usable;
};

void PrintTo(const ProxyListCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyList : public ::testing::TestWithParam<ProxyListCase> {};

TEST_P(ProxyList, PicksTheProxyForHttp) {
    const ProxyListCase& c = GetParam();
    ScriptedHttpServer proxy(ScriptedReply::Body("p"));
    const Text list = c.listBeforeAddress + proxy.HostPort();
    // A root that cannot use the list comes back null; a refused form ends the case here.
    NetRoot* root = OpenNetRoot("agent/1", NetAccess::NamedProxy, list);
    ASSERT_EQ(root != nullptr, c.usable);
    CloseNetHandle(root);
    if (!c.usable) {
        return;
    }
    // The target host never has to resolve, since only the proxy is connected to.
    Exchange x(NetAccess::NamedProxy, list, "target.invalid", 8080, "GET", "/p");
    ASSERT_TRUE(SendNetRequest(x.request, "", ""));
    // Through a proxy the request line carries the absolute URL, port included.
    EXPECT_EQ(RequestLine(proxy.Requests().at(0)), "GET http://target.invalid:8080/p HTTP/1.1");
}

// "http=" names the proxy directly; the scheme also matches in capitals after other entries; a
// bare address covers every scheme; a list with only an https entry leaves no HTTP proxy and is
// refused.
INSTANTIATE_TEST_SUITE_P(Forms, ProxyList,
                         ::testing::Values(ProxyListCase{"HttpEntry", "http=", true},
                                           ProxyListCase{"HttpEntryAfterOthers",
                                                         "ftp=f:21; HTTP=", true},
                                           ProxyListCase{"EntryForEveryScheme", "", true},
                                           ProxyListCase{"OnlyOtherSchemes", "https=", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetCookies, KeptPerHostAndReplacedByName) {
    // The cookie store is shared by the whole process, so each test clears it before and after
    // use.
    ClearNetCookies();
    SetNetCookie("http://Example.Test", "a", "1; path=/");
    SetNetCookie("http://example.test:81/x", "a", "2; path=/");
    SetNetCookie("http://example.test", "b", "3");
    // The host is matched without regard to case, and port and path are ignored: the second "a"
    // replaced the first.
    EXPECT_EQ(NetCookieData("http://EXAMPLE.test", "a"), "2; path=/");
    EXPECT_EQ(NetCookieData("http://other.test", "a"), "");
    // An IPv6 host is named in brackets, with or without a port.
    SetNetCookie("http://[FE80::1]:81/x", "v", "6");
    EXPECT_EQ(NetCookieData("http://[fe80::1]", "v"), "6");
    // "fe80" names a different host from the bracketed address.
    EXPECT_EQ(NetCookieData("http://fe80", "v"), "");

    ScriptedHttpServer server;
    SetNetCookie("http://127.0.0.1", "a", "2; path=/");
    SetNetCookie("http://127.0.0.1", "b", "3");
    Exchange x(NetAccess::Direct, "", "127.0.0.1", server.Port(), "GET", "/c");
    ASSERT_TRUE(SendNetRequest(x.request, "", ""));
    const auto lines = RequestHeaderLines(server.Requests().at(0));
    // Both stored cookies go out in one Cookie line as name=value pairs joined by "; ", in the
    // order they were set; the "path=/" attribute is not sent.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cookie: a=2; b=3"), lines.end());
    ClearNetCookies();
}

TEST(NetCancelWait, CancelFromAnotherThreadEndsTheWaitAtOnce) {
    // The idle server accepts and reads the request but never answers, so the worker's send
    // blocks.
    ScriptedHttpServer server(ScriptedReply::Idle());
    auto cancel = std::make_shared<NetCancel>();
    auto worker = std::async(std::launch::async, [&] {
        // The scope ties this thread's network waits to `cancel`; only waits on this thread are
        // affected.
        NetCancelScope scope(cancel);
        Exchange x(NetAccess::Direct, "", "127.0.0.1", server.Port(), "GET", "/w");
        bool sent = SendNetRequest(x.request, "", "");  // waits for headers that never come
        char byte;
        int read = ReadNetResponse(x.request, &byte, 1);
        return !sent && read == 0 && NetCancelledOnThisThread();
    });
    // Waits until the request has actually reached the server, so the cancel comes during the wait
    // for headers.
    ASSERT_TRUE(server.WaitForRequests(1, seconds(10)));
    // 200 ms later the worker must still be blocked, which shows that the cancel is what ends the
    // wait.
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    cancel->Cancel();
    ASSERT_EQ(worker.wait_for(seconds(2)), std::future_status::ready);
    // Send failed, a later read gave 0 bytes, and the thread reports itself cancelled.
    EXPECT_TRUE(worker.get());
    // The cancelled exchange must also close its connection to the server.
    EXPECT_TRUE(server.WaitForConnectionsEnded(1, seconds(5)));
}

TEST(NetSetup, RequestThatCannotBeSetUpIsNotSentInAnotherShape) {
    // libcurl refuses option texts over 8,000,000 bytes: a path that long cannot
    // go out as given, so nothing goes out (not a request for "/").
    ScriptedHttpServer server(ScriptedReply::Body("ok"));
    {
        // A 9,000,001-byte path, above libcurl's option limit.
        Exchange x(NetAccess::Direct, "", "127.0.0.1", server.Port(), "GET",
                   "/" + std::string(9'000'000, 'p'));
        EXPECT_FALSE(SendNetRequest(x.request, "", ""));
        char byte;
        EXPECT_EQ(ReadNetResponse(x.request, &byte, 1), 0);
    }
    Exchange next(NetAccess::Direct, "", "127.0.0.1", server.Port(), "GET", "/next");
    ASSERT_TRUE(SendNetRequest(next.request, "", ""));
    // Only one connection reached the server, so the refused request never connected, even with a
    // different path.
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(RequestLine(server.Requests().at(0)), "GET /next HTTP/1.1");
}

TEST(NetCancelWait, HandlesOpenedAfterTheCancelFailAtOnce) {
    auto cancel = std::make_shared<NetCancel>();
    // Cancelled before the scope exists: the scope still picks the state up, and the first open
    // fails.
    cancel->Cancel();
    NetCancelScope scope(cancel);
    EXPECT_EQ(OpenNetRoot("agent/1", NetAccess::Direct, ""), nullptr);
}

}  // namespace
}  // namespace vorquel
