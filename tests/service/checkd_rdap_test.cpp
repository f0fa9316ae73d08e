// The real vorquel-checkd deciding live with its RDAP layer on: DNS, RDAP and
// WHOIS servers scripted on loopback answer as the registries' servers do (an
// RDAP 404 with its error object for a name not registered, the domain object
// for a registered one, 429 with Retry-After), and the page, the log and the
// queries each server received show which layer decided.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "runtime/gbk.h"
#include "tests/service/checkd_process.h"
#include "tests/service/page_reading.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::checkd::testing {
namespace {

using namespace std::chrono_literals;
using vorquel::testing::ScriptedDnsServer;
using vorquel::testing::ScriptedHttpServer;
using vorquel::testing::ScriptedReply;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;

// Sets the RDAP media type and the CORS header first, then appends any extra headers in order. For
// example, RdapSlowDown passes Retry-After, so its reply has three headers with Retry-After last.
// The status replaces whatever ScriptedReply::Body set.
ScriptedReply Rdap(std::string status, std::string body, std::vector<std::string> more = {}) {
    ScriptedReply reply = ScriptedReply::Body(std::move(body));
    reply.status = std::move(status);
    reply.headers = {"Content-Type: application/rdap+json", "Access-Control-Allow-Origin: *"};
    reply.headers.insert(reply.headers.end(), more.begin(), more.end());
    return reply;
}

// A registry's answer for a name it does not hold: 404 with an error object.
ScriptedReply RdapNotFound() {
    // The reply is served as application/rdap+json and carries errorCode and rdapConformance. The
    // table expects this shape to decide "free". GatewayNotFound's 404 lacks all of these and is
    // expected to leave the name unknown.
    return Rdap("404 Not Found",
                R"({"errorCode":404,"title":"Not Found",)"
                R"("description":["The requested domain was not found in the registry."],)"
                R"("rdapConformance":["rdap_level_0"]})");
}

// A registry's answer for a registered name: its domain object.
ScriptedReply RdapDomain(const std::string& upper) {
    // upper is spliced into ldhName without escaping, so it must hold no quote or backslash. The
    // cases pass "ABC.COM" in upper case while checkd asks for abc.com, and the table still
    // expects "taken" from this object.
    return Rdap(
        "200 OK",
        R"({"objectClassName":"domain","handle":"2138514_DOMAIN_COM-VRSN",)"
        R"("ldhName":")" +
            upper +
            R"(","status":["client delete prohibited","client transfer prohibited",)"
            R"("client update prohibited"],"events":[{"eventAction":"registration",)"
            R"("eventDate":"1997-09-15T04:00:00Z"}],"secureDNS":{"delegationSigned":false},)"
            R"("rdapConformance":["rdap_level_0","icann_rdap_technical_implementation_guide_0"]})");
}

// An API gateway's own 404 in front of a wrong path: no RDAP answer.
ScriptedReply GatewayNotFound() {
    // Built without Rdap(), so it has plain application/json, no CORS header and no RDAP fields.
    // Only its status matches RdapNotFound.
    ScriptedReply reply = ScriptedReply::Body(R"({"message":"Not Found"})");
    reply.status = "404 Not Found";
    reply.headers = {"Content-Type: application/json"};
    return reply;
}

// The table pairs this reply with verdict unknown, reason "rate limited" and zero WHOIS
// connections. So a 429 must not trigger the WHOIS fallback that an unreachable RDAP server does.
ScriptedReply RdapSlowDown() {
    return Rdap("429 Too Many Requests", R"({"errorCode":429,"title":"Too Many Requests"})",
                {"Retry-After: 30"});
}

// Verisign's answers to "domain NAME.COM".
ScriptedWhoisReply VerisignSays(const std::string& query) {
    // Each query is the whole line "domain NAME", and only "domain abc.com" is registered.
    // Otherwise substr(7) drops the seven-character "domain " prefix: "domain xyz.com" yields No
    // match for domain "xyz.com". Queries shorter than seven characters must not reach it.
    if (query == "domain abc.com") {
        return ScriptedWhoisReply::Say(
            "   Domain Name: ABC.COM\r\n   Registry Domain ID: 2138514_DOMAIN_COM-VRSN\r\n");
    }
    return ScriptedWhoisReply::Say("No match for domain \"" + query.substr(7) +
                                   "\".\r\n>>> Last update of whois database: "
                                   "2026-12-13T19:00:00Z <<<\r\n");
}

// Gives the loopback host:port form used for --dns-server values and for building URLs on unused
// ports.
std::string Port(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A bootstrap file of the test's own, in IANA's shape.
constexpr const char* kThreeSuffixes = R"({
  "description": "RDAP bootstrap file for Domain Name System registrations",
  "publication": "2026-06-26T18:00:02Z",
  "services": [
    [["com", "net"], ["https://rdap.verisign.com/com/v1/"]],
    [["org"], ["https://rdap.publicinterestregistry.org/rdap/"]]
  ],
  "version": "1.0"
})";

// A file in the temporary folder, removed at the end of the test.
class TempFile {
  public:
    // mkstemp fills in the six X's in place and opens the file. path_ takes the filled name before
    // fd is checked, so the destructor removes the file that was actually created. A short or
    // failed write is not reported.
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/vorquel-rdap-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            const ssize_t written = write(fd, content.data(), content.size());
            (void)written;
            close(fd);
        }
    }
    // Copying is deleted, so no two objects ever unlink the same path.
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// One scripted world and its expected outcome. rdapRequests is the number of HTTP requests the
// RDAP server must have received. whoisQueries is the number of connections the WHOIS server must
// have accepted. pageLine is checked only when free is false.
struct RdapCase {
    const char* label;
    bool delegated;                     // abc.com has name servers in the .com zone
    std::optional<ScriptedReply> rdap;  // nullopt: nothing listens at the RDAP URL
    std::vector<std::string> extra;     // more options
    bool free;
    const char* pageLine;  // after the heading, for a domain that is not free
    const char* logLine;
    std::size_t rdapRequests;
    int whoisQueries;
};

// Lets gtest print a failing parameter by its label rather than as raw struct bytes.
void PrintTo(const RdapCase& c, std::ostream* out) {
    *out << c.label;
}

class CheckdRdap : public ::testing::TestWithParam<RdapCase> {};

// One name, .com ticked, against one world: the page, the log line and the
// queries each layer's server received.
TEST_P(CheckdRdap, TheStrongestLayerDecidesAndTheRestAreNotAsked) {
    // Each run starts a fresh .com DNS server. Only delegated worlds give abc.com name servers, so
    // otherwise the DNS layer cannot decide and the registry layers are asked.
    const RdapCase& c = GetParam();
    ScriptedDnsServer dns("com");
    if (c.delegated) {
        dns.Delegate("abc.com", {"ns1.abc-hosting.net", "ns2.abc-hosting.net"});
    }
    // When the case has no RDAP reply, a server still starts with an empty default reply, but its
    // URL is never given to checkd. Checkd is pointed at an unused loopback port instead, so
    // connecting fails: that is the "RDAP down" world. The idle server's request count stays 0,
    // which the table's rdapRequests of 0 relies on.
    ScriptedHttpServer rdap(c.rdap.value_or(ScriptedReply()));
    const std::string rdapUrl =
        c.rdap ? rdap.Url("/com/v1/")
               : "http://" + Port(vorquel::testing::UnusedLoopbackPort()) + "/com/v1/";
    ScriptedWhoisServer verisign([](const std::string& q, int) { return VerisignSays(q); });

    // Each server flag is bound to .com only, so the one ticked suffix is routed to these three
    // loopback servers. Extra case flags such as --no-rdap or --no-whois-fallback are appended
    // after them.
    std::vector<std::string> args = {
        "--no-cache",      "--dns-server",   ".com=" + Port(dns.Port()),   "--rdap-server",
        ".com=" + rdapUrl, "--whois-server", ".com=" + verisign.Address(), "--whois-interval-ms=0"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Checkd checkd(args);
    ASSERT_TRUE(checkd.Started()) << checkd.Log();

    // Posts the name abc with only the .com box ticked, as the window's form body would.
    Reply reply = Post(checkd.Url(), "query=abc" + kSubmit + "&com=.com");
    ASSERT_EQ(reply.status, 200) << checkd.Log();
    // A domain counts as free only if "abc.com=>" appears in the part of the page that lists free
    // domains.
    const bool listedFree = FreePart(reply.body).find("abc.com=>") != std::string::npos;
    EXPECT_EQ(listedFree, c.free) << GbkToUtf8(reply.body);
    // The page is GBK and the expected lines are UTF-8 literals, so the page is converted before
    // searching. Only the text after the taken/unchecked heading is searched.
    if (!c.free) {
        EXPECT_NE(GbkToUtf8(AfterHeading(reply.body)).find(c.pageLine), std::string::npos)
            << GbkToUtf8(reply.body);
    }
    EXPECT_NE(checkd.Log().find(c.logLine), std::string::npos) << checkd.Log();
    // DNS is asked in every world, including --no-rdap and RDAP-down, because it is the first
    // layer.
    EXPECT_GE(dns.Questions().size(), 1u);
    EXPECT_EQ(rdap.Requests().size(), c.rdapRequests);
    // Every request that did arrive must be the single domain lookup appended to the base path
    // /com/v1/.
    for (const std::string& request : rdap.Requests()) {
        EXPECT_EQ(vorquel::testing::RequestLine(request), "GET /com/v1/domain/abc.com HTTP/1.1");
    }
    // This is 1 only when WHOIS decided: RDAP unreachable with fallback on, or RDAP switched off.
    EXPECT_EQ(verisign.Connections(), c.whoisQueries);
}

// Tracing one case: in DelegatedIsTaken…, DNS finds name servers, so the verdict is taken with
// layer dns. The RDAP 404 that is scripted is never fetched (0 requests), and WHOIS is never
// reached (0 connections). The naming lambda turns each label into the test name.
INSTANTIATE_TEST_SUITE_P(
    Worlds, CheckdRdap,
    ::testing::Values(RdapCase{"NxdomainThenRdapNotFoundIsFree",
                               false,
                               RdapNotFound(),
                               {},
                               true,
                               "",
                               "domain=\"abc.com\" verdict=free layer=rdap",
                               1,
                               0},
                      RdapCase{"RdapDomainObjectIsTaken",
                               false,
                               RdapDomain("ABC.COM"),
                               {},
                               false,
                               "abc.com 已被注册 (RDAP)",
                               "domain=\"abc.com\" verdict=taken layer=rdap",
                               1,
                               0},
                      RdapCase{"DelegatedIsTakenWithoutAnyRegistryQuery",
                               true,
                               RdapNotFound(),
                               {},
                               false,
                               "abc.com 已被注册 (DNS)",
                               "domain=\"abc.com\" verdict=taken layer=dns",
                               0,
                               0},
                      // A slow-down is no outage: WHOIS is not asked in its place.
                      RdapCase{
                          "RateLimitedIsUncheckedAndNotAskedElsewhere",
                          false,
                          RdapSlowDown(),
                          {},
                          false,
                          "abc.com 检测超时或无法确定 (限速)",
                          "domain=\"abc.com\" verdict=unknown layer=rdap reason=\"rate limited\"",
                          1,
                          0},
                      RdapCase{"RdapDownFallsBackToWhois",
                               false,
                               std::nullopt,
                               {},
                               false,
                               "abc.com 已被注册 (WHOIS)",
                               "domain=\"abc.com\" verdict=taken layer=whois",
                               0,
                               1},
                      RdapCase{"RdapDownWithoutFallbackIsUnchecked",
                               false,
                               std::nullopt,
                               {"--no-whois-fallback"},
                               false,
                               "abc.com 检测超时或无法确定",
                               "domain=\"abc.com\" verdict=unknown layer=rdap",
                               0,
                               0},
                      // A 404 that is no registry's answer (a gateway between) decides
                      // nothing, and WHOIS is not asked in its place either.
                      RdapCase{"GatewayNotFoundIsUnchecked",
                               false,
                               GatewayNotFound(),
                               {},
                               false,
                               "abc.com 检测超时或无法确定 (非注册局答复)",
                               "domain=\"abc.com\" verdict=unknown layer=rdap "
                               "reason=\"not an RDAP answer\"",
                               1,
                               0},
                      RdapCase{"BadRequestIsUnchecked",
                               false,
                               Rdap("400 Bad Request", R"({"errorCode":400,"title":"Bad Request",)"
                                                       R"("rdapConformance":["rdap_level_0"]})"),
                               {},
                               false,
                               "abc.com 检测超时或无法确定 (注册局拒绝查询)",
                               "domain=\"abc.com\" verdict=unknown layer=rdap "
                               "reason=\"bad request\"",
                               1,
                               0},
                      RdapCase{"NoRdapSendsNoRdapQuery",
                               false,
                               RdapDomain("ABC.COM"),
                               {"--no-rdap"},
                               false,
                               "abc.com 已被注册 (WHOIS)",
                               "domain=\"abc.com\" verdict=taken layer=whois",
                               0,
                               1}),
    [](const auto& info) { return std::string(info.param.label); });

// .com, .net and .org go to RDAP; the .cn family has no RDAP service and is
// asked of CNNIC by WHOIS, in its own wording.
TEST(CheckdRdapSuffixes, TheCnFamilyIsNeverAskedByRdap) {
    // There is one DNS server per zone, but an RDAP server only for .com. The same CNNIC WHOIS
    // server is bound to both .cn and .com.cn.
    ScriptedDnsServer com("com");
    ScriptedDnsServer cn("cn");
    ScriptedDnsServer comCn("com.cn");
    ScriptedHttpServer rdap(RdapNotFound());
    // CNNIC receives the bare name with no "domain " prefix, unlike VerisignSays. Only abc.com.cn
    // is registered there.
    ScriptedWhoisServer cnnic([](const std::string& q, int) {
        return ScriptedWhoisReply::Say(q == "abc.com.cn"
                                           ? "Domain Name: abc.com.cn\r\nROID: "
                                             "20030311s10011s00032881-cn\r\nDomain Status: ok\r\n"
                                           : "No matching record.\r\n");
    });
    ScriptedWhoisServer verisign([](const std::string& q, int) { return VerisignSays(q); });
    Checkd checkd({"--no-cache", "--whois-interval-ms=0", "--dns-server",
                   ".com=" + Port(com.Port()), "--dns-server", ".cn=" + Port(cn.Port()),
                   "--dns-server", ".com.cn=" + Port(comCn.Port()), "--rdap-server",
                   ".com=" + rdap.Url("/com/v1/"), "--whois-server", ".com=" + verisign.Address(),
                   "--whois-server", ".cn=" + cnnic.Address(), "--whois-server",
                   ".com.cn=" + cnnic.Address()});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();

    // Expected outcome: abc.com is free from the RDAP 404 and abc.cn is free from CNNIC's "No
    // matching record". abc.com.cn is taken by WHOIS. So only the first two are listed by the
    // window.
    Reply reply = Post(checkd.Url(), "query=abc" + kSubmit + "&com=.com&cn=.cn&comcn=.com.cn");
    ASSERT_EQ(reply.status, 200) << checkd.Log();
    EXPECT_EQ(ListedByTheWindow(reply.body, "abc"), (std::vector<std::string>{"abc.com", "abc.cn"}))
        << GbkToUtf8(reply.body);
    EXPECT_NE(GbkToUtf8(AfterHeading(reply.body)).find("abc.com.cn 已被注册 (WHOIS)"),
              std::string::npos)
        << GbkToUtf8(reply.body);
    // Only .com reaches RDAP. CNNIC gets two connections (abc.cn and abc.com.cn). Verisign gets
    // none because RDAP already decided .com.
    ASSERT_EQ(rdap.Requests().size(), 1u);
    EXPECT_EQ(vorquel::testing::RequestLine(rdap.Requests()[0]),
              "GET /com/v1/domain/abc.com HTTP/1.1");
    EXPECT_EQ(cnnic.Connections(), 2);
    EXPECT_EQ(verisign.Connections(), 0);
}

// The start-up line names RDAP and what it covers; a bootstrap file that cannot
// be read stops the start, unless RDAP servers were named (then it says so).
TEST(CheckdRdapStart, TheStartLineNamesRdapAndAnUnreadBootstrapIsAnError) {
    // The URL sits on an unused loopback port. It is only named as a configured server and is
    // never queried here.
    const std::string nowhere = "http://" + Port(vorquel::testing::UnusedLoopbackPort()) + "/";
    {
        // The bootstrap covers com, net and org, and --rdap-server adds xyz, so the start line
        // lists "com net org xyz". "3 suffixes" counts only the file's own entries, not the named
        // xyz.
        TempFile bootstrap(kThreeSuffixes);
        Checkd checkd({"--no-cache", "--dns-server", ".com=127.0.0.1:53", "--rdap-bootstrap",
                       bootstrap.Path(), "--rdap-server", ".xyz=" + nowhere});
        ASSERT_TRUE(checkd.Started()) << checkd.Log();
        EXPECT_NE(
            checkd.Log().find("live: asking the registries (DNS delegation, RDAP for com "
                              "net org xyz, WHOIS), answers kept in memory only; RDAP "
                              "bootstrap: file " +
                              bootstrap.Path() + ", published 2026-06-26T18:00:02Z, 3 suffixes"),
            std::string::npos)
            << checkd.Log();
    }
    {
        // With an unreadable bootstrap and no RDAP server named, the process must exit with code 2
        // and a message on stderr, without starting.
        Exit refused =
            RunCheckd({"--no-cache", "--rdap-bootstrap", "/nonexistent/rdap-bootstrap.json"});
        EXPECT_TRUE(refused.exited);
        EXPECT_EQ(refused.code, 2);
        EXPECT_NE(
            refused.err.find("RDAP bootstrap file: cannot read /nonexistent/rdap-bootstrap.json"),
            std::string::npos)
            << refused.err;
    }
    {
        // The same unreadable path is now accepted because .com has a named RDAP server. The log
        // must say the file was not used.
        Checkd checkd({"--no-cache", "--no-dns", "--rdap-bootstrap",
                       "/nonexistent/rdap-bootstrap.json", "--rdap-server", ".com=" + nowhere});
        ASSERT_TRUE(checkd.Started()) << checkd.Log();
        EXPECT_NE(checkd.Log().find("RDAP for com, bootstrap file not used: cannot read"),
                  std::string::npos)
            << checkd.Log();
    }
}

// --rdap-bootstrap-url: the service fetches the bootstrap file from there into
// its cache folder, names it in the start line, and asks the RDAP service it
// names.
TEST(CheckdRdapStart, ABootstrapUrlIsFetchedIntoTheCacheFolderOnce) {
    // The RDAP server is started first so that its URL can be written into the bootstrap body the
    // fake IANA server serves.
    ScriptedHttpServer rdap(RdapNotFound());
    ScriptedReply file = ScriptedReply::Body(
        R"({"version":"1.0","publication":"2026-06-26T18:00:02Z","services":[[["com"],[")" +
        rdap.Url("/com/v1/") + R"("]]]})");
    file.headers = {"Content-Type: application/json", "ETag: \"5f1c-61d2\""};
    ScriptedHttpServer iana(file);
    // No --rdap-server is given, so the bootstrap fetched from this URL is the only source of the
    // .com RDAP server.
    const std::vector<std::string> args = {"--no-cache", "--no-dns", "--rdap-bootstrap-url",
                                           iana.Url("/rdap/dns.json")};

    Checkd checkd(args);
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    EXPECT_NE(checkd.Log().find("RDAP for com, WHOIS"), std::string::npos) << checkd.Log();
    // Only the prefix of the cached file's name is checked, under CacheHome()/vorquel. The rest of
    // the name is left open.
    EXPECT_NE(
        checkd.Log().find("; RDAP bootstrap: downloaded now from " + iana.Url("/rdap/dns.json") +
                          " in " + checkd.CacheHome() + "/vorquel/rdap-dns-"),
        std::string::npos)
        << checkd.Log();
    // Only com is in the fetched file, hence the singular "1 suffix".
    EXPECT_NE(checkd.Log().find(", published 2026-06-26T18:00:02Z, 1 suffix"), std::string::npos)
        << checkd.Log();
    Reply reply = Post(checkd.Url(), "query=abc" + kSubmit + "&com=.com");
    EXPECT_NE(FreePart(reply.body).find("abc.com=>"), std::string::npos) << GbkToUtf8(reply.body);
    ASSERT_EQ(rdap.Requests().size(), 1u);
    EXPECT_EQ(vorquel::testing::RequestLine(rdap.Requests()[0]),
              "GET /com/v1/domain/abc.com HTTP/1.1");
    // Exactly one fetch: the bootstrap is read at start, and the later query causes no second
    // download.
    ASSERT_EQ(iana.Requests().size(), 1u);
    EXPECT_EQ(vorquel::testing::RequestLine(iana.Requests()[0]), "GET /rdap/dns.json HTTP/1.1");
}

// A URL that would fetch the bootstrap in clear off this machine is refused.
TEST(CheckdRdapStart, ABootstrapUrlOverPlainHttpElsewhereIsRefused) {
    // The three URLs are plain http to a non-loopback host, a host name that merely begins with
    // "127.", and a bare relative name. Each must make checkd exit with code 2 and an error naming
    // the flag.
    for (const char* url : {"http://data.iana.example/rdap/dns.json",
                            "http://127.example.net/rdap/dns.json", "dns.json"}) {
        Exit refused = RunCheckd({"--no-cache", "--rdap-bootstrap-url", url});
        EXPECT_TRUE(refused.exited) << url;
        EXPECT_EQ(refused.code, 2) << url;
        EXPECT_NE(refused.err.find("--rdap-bootstrap-url"), std::string::npos) << refused.err;
    }
}

}  // namespace
}  // namespace vorquel::checkd::testing
