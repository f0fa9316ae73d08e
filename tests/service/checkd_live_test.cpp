// The real vorquel-checkd deciding live (its default), its WHOIS servers
// scripted on loopback and the DNS and RDAP layers off, asked over HTTP as
// the window program asks it: the page and its reasons, the log, the cache
// file, saturation, and stopping with forms waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "runtime/gbk.h"
#include "tests/service/checkd_process.h"
#include "tests/service/page_reading.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::checkd::testing {
namespace {

using namespace std::chrono_literals;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;
using Clock = std::chrono::steady_clock;

ScriptedWhoisServer::Script Always(std::string text) {
    return [text](const std::string&, int) { return ScriptedWhoisReply::Say(text); };
}

ScriptedWhoisServer::Script Silent() {
    return [](const std::string&, int) { return ScriptedWhoisReply::Silent(); };
}

// Live with DNS and RDAP off: every query goes to the given WHOIS servers.
std::vector<std::string> WhoisOnly(const std::vector<std::pair<std::string, std::string>>& servers,
                                   std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--no-dns", "--no-rdap", "--whois-interval-ms=0"};
    for (const auto& [suffix, address] : servers) {
        args.push_back("--whois-server");
        args.push_back(suffix + "=" + address);
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Waits (bounded) until the service's log holds text at least count times.
bool WaitForLog(const Checkd& checkd, const std::string& text, int count,
                std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        std::string log = checkd.Log();
        int found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            ++found;
        }
        if (found >= count) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        usleep(10'000);  // the log is a file the service appends to; looked at again shortly
    }
}

std::string Utf8(const std::string& gbk) {
    return GbkToUtf8(gbk);
}

TEST(CheckdLive, LiveIsTheDefaultAndThePageSaysWhy) {
    ScriptedWhoisServer verisign(Always("No match for domain \"ABC.COM\".\r\n"));
    ScriptedWhoisServer pir(Always("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n"));
    ScriptedWhoisServer cnnic(
        Always("Domain Name: abc.cn\r\nROID: 20030312s10001s00012345-cn\r\n"));
    Checkd checkd(WhoisOnly(
        {{".com", verisign.Address()}, {".org", pir.Address()}, {".cn", cnnic.Address()}}));
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    Reply reply = Post(checkd.Url(), "query=abc" + kSubmit + "&com=.com&org=.org&cn=.cn");
    ASSERT_EQ(reply.status, 200) << checkd.Log();
    std::string freePart = FreePart(reply.body);
    EXPECT_NE(freePart.find("abc.com=>"), std::string::npos) << Utf8(reply.body);
    EXPECT_EQ(freePart.find(".org"), std::string::npos) << Utf8(reply.body);
    std::string after = Utf8(AfterHeading(reply.body));
    EXPECT_NE(after.find("abc.org 检测超时或无法确定 (限速)"), std::string::npos) << after;
    EXPECT_NE(after.find("abc.cn 已被注册 (WHOIS)"), std::string::npos) << after;
    EXPECT_EQ(verisign.Queries().at(0).raw, "domain abc.com\r\n");
    EXPECT_EQ(pir.Queries().at(0).raw, "abc.org\r\n");

    // One log line per domain with its layer and what the registry said.
    std::string log = checkd.Log();
    EXPECT_NE(log.find("domain=\"abc.com\" verdict=free layer=whois"), std::string::npos) << log;
    EXPECT_NE(log.find("domain=\"abc.org\" verdict=unknown layer=whois reason=\"rate limited\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("domain=\"abc.cn\" verdict=taken layer=whois"), std::string::npos) << log;
}

// With DNS on, pointed at a scripted .com server: a delegated name is taken
// without any registry query; one without delegation goes on to WHOIS.
TEST(CheckdLive, DelegatedNamesAreTakenWithoutARegistryQuery) {
    vorquel::testing::ScriptedDnsServer com("com");
    com.Delegate("abc.com", {"ns1.example.net", "ns2.example.net"});
    ScriptedWhoisServer verisign([](const std::string& query, int) {
        return ScriptedWhoisReply::Say(query == "domain xyz.com"
                                           ? "No match for domain \"XYZ.COM\".\r\n"
                                           : "   Domain Name: ABC.COM\r\n");
    });
    Checkd checkd({"--no-rdap", "--no-cache", "--dns-server",
                   ".com=127.0.0.1:" + std::to_string(com.Port()), "--whois-server",
                   ".com=" + verisign.Address(), "--whois-interval-ms=0"});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    Reply taken = Post(checkd.Url(), "query=abc&com=.com");
    EXPECT_NE(Utf8(AfterHeading(taken.body)).find("abc.com 已被注册 (DNS)"), std::string::npos)
        << Utf8(taken.body);
    EXPECT_EQ(verisign.Connections(), 0);
    Reply free = Post(checkd.Url(), "query=xyz&com=.com");
    EXPECT_NE(FreePart(free.body).find("xyz.com=>"), std::string::npos) << Utf8(free.body);
    EXPECT_EQ(verisign.Connections(), 1);
    EXPECT_GE(com.Questions().size(), 2u);
    EXPECT_NE(checkd.Log().find("domain=\"abc.com\" verdict=taken layer=dns reason=\"delegated\""),
              std::string::npos)
        << checkd.Log();
}

TEST(CheckdLive, ChineseNameIsAskedAsItsALabelAndEchoedInGbk) {
    ScriptedWhoisServer cnnic(Always("No matching record.\r\n"));
    Checkd checkd({"--live", "--no-dns", "--no-rdap", "--whois-server", ".cn=" + cnnic.Address()});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    Reply reply = Post(checkd.Url(), "query=%D6%D0%CE%C4" + kSubmit + "&cn=.cn");
    ASSERT_EQ(reply.status, 200) << checkd.Log();
    EXPECT_NE(FreePart(reply.body).find("\xD6\xD0\xCE\xC4.cn=>"), std::string::npos) << reply.body;
    ASSERT_TRUE(cnnic.WaitForQueries(1, 5s));
    EXPECT_EQ(cnnic.Queries().at(0).raw, "xn--fiq228c.cn\r\n");
}

// A service pointed at servers of the test's own leaves the default cache
// alone (those answers are not the registries' word for later runs); the
// file given with --cache keeps them for the next start.
TEST(CheckdLive, CacheFileServesARestartAndTheDefaultIsLeftAlone) {
    const std::string body = "query=abc" + kSubmit + "&com=.com";
    const std::string kept = "/tmp/checkd-live-kept-" + std::to_string(getpid()) + ".sqlite";
    std::filesystem::remove(kept);
    {
        ScriptedWhoisServer verisign(Always("No match for domain \"ABC.COM\".\r\n"));
        Checkd checkd(WhoisOnly({{".com", verisign.Address()}}, {"--cache", kept}));
        ASSERT_TRUE(checkd.Started()) << checkd.Log();
        EXPECT_TRUE(std::filesystem::exists(kept)) << checkd.Log();
        std::string firstPage = Post(checkd.Url(), body).body;
        EXPECT_NE(FreePart(firstPage).find("abc.com=>"), std::string::npos) << firstPage;
        EXPECT_EQ(checkd.StopWith(SIGTERM), 0);
        EXPECT_FALSE(std::filesystem::exists(checkd.CacheHome() + "/vorquel"));
    }
    ScriptedWhoisServer silent(Silent());
    Checkd checkd(WhoisOnly({{".com", silent.Address()}}, {"--cache", kept}));
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    Reply again = Post(checkd.Url(), body);
    for (const char* extra : {"", "-wal", "-shm"}) {
        std::filesystem::remove(kept + extra);
    }
    EXPECT_NE(FreePart(again.body).find("abc.com=>"), std::string::npos) << again.body;
    EXPECT_EQ(silent.Connections(), 0);
    EXPECT_NE(checkd.Log().find("verdict=free layer=cache"), std::string::npos) << checkd.Log();
}

TEST(CheckdLive, NoCacheKeepsNoFile) {
    ScriptedWhoisServer verisign(Always("No match for domain \"ABC.COM\".\r\n"));
    Checkd checkd(WhoisOnly({{".com", verisign.Address()}}, {"--no-cache"}));
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    ASSERT_EQ(Post(checkd.Url(), "query=abc&com=.com").status, 200);
    EXPECT_FALSE(std::filesystem::exists(checkd.CacheHome() + "/vorquel"));
}

// A full queue turns a form away at once with 503 and Retry-After; the
// service stays up and serves again once there is room.
TEST(CheckdLive, SaturatedServiceAnswers503WithRetryAfter) {
    ScriptedWhoisServer silent(Silent());
    ScriptedWhoisServer verisign(Always("No match for domain \"XYZ.ORG\".\r\n"));
    Checkd checkd(WhoisOnly({{".com", silent.Address()}, {".net", silent.Address()}},
                            {"--workers", "1", "--queue-limit", "1", "--page-timeout-ms", "600000",
                             "--whois-timeout-ms", "600000"}));
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    // The one worker waits on .com; .net waits in the queue, which is then full.
    auto waiting = std::async(std::launch::async,
                              [&] { return Post(checkd.Url(), "query=abc&com=.com&net=.net"); });
    ASSERT_TRUE(silent.WaitForReceived(1, 20s));
    Reply busy = Post(checkd.Url(), "query=xyz&com=.com");
    EXPECT_EQ(busy.status, 503) << busy.body;
    EXPECT_EQ(busy.headers["retry-after"], "5");
    EXPECT_EQ(busy.body.find(kMarker), std::string::npos);
    // Still serving: the stop answers the waiting form with a page.
    EXPECT_EQ(checkd.StopWith(SIGTERM), 0) << checkd.Log();
    Reply answered = waiting.get();
    EXPECT_EQ(answered.status, 200);
}

// A stop signal with forms waiting on a silent registry: no further queries,
// every waiting form answered with what is decided and the rest unchecked,
// the cache file holding what was decided, the process gone long before any
// query or page bound. SIGHUP (the terminal or SSH session that started it
// closed) stops it as SIGTERM does; SIGUSR1 and SIGUSR2 sent first change
// nothing.
class CheckdStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(CheckdStopSignal, AnswersWaitingFormsAndKeepsTheCache) {
    const int stopSignal = GetParam();
    std::string cache = "/tmp/checkd-live-stop-" + std::to_string(getpid()) + "-" +
                        std::to_string(stopSignal) + ".sqlite";
    std::filesystem::remove(cache);
    ScriptedWhoisServer silent(Silent());
    ScriptedWhoisServer pir(Always("Domain not found.\r\n"));
    Checkd checkd(WhoisOnly(
        {{".com", silent.Address()}, {".org", pir.Address()}},
        {"--cache", cache, "--page-timeout-ms", "3600000", "--whois-timeout-ms", "3600000"}));
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    std::vector<std::future<Reply>> forms;
    const int kForms = 3;
    for (int i = 0; i < kForms; ++i) {
        forms.push_back(std::async(std::launch::async, [&, i] {
            return Post(checkd.Url(), "query=n" + std::to_string(i) + "&com=.com&org=.org");
        }));
    }
    // Decided (and logged) are the .org domains; .com waits on the silent server.
    ASSERT_TRUE(WaitForLog(checkd, "verdict=free layer=whois", kForms, 20s)) << checkd.Log();
    ASSERT_TRUE(silent.WaitForReceived(1, 20s));
    kill(checkd.Pid(), SIGUSR1);
    kill(checkd.Pid(), SIGUSR2);
    EXPECT_EQ(Post(checkd.Url(), "query=late&org=.org").status, 200) << "still serving";
    auto start = Clock::now();
    EXPECT_EQ(checkd.StopWith(stopSignal, 20s), 0) << checkd.Log();
    EXPECT_LT(Clock::now() - start, 10s);  // the query and page bounds are an hour
    for (int i = 0; i < kForms; ++i) {
        SCOPED_TRACE(i);
        Reply r = forms[static_cast<std::size_t>(i)].get();
        ASSERT_EQ(r.status, 200);
        std::string n = "n" + std::to_string(i);
        EXPECT_NE(FreePart(r.body).find(n + ".org=>"), std::string::npos) << Utf8(r.body);
        EXPECT_NE(Utf8(AfterHeading(r.body)).find(n + ".com 检测超时或无法确定 (未检测)"),
                  std::string::npos)
            << Utf8(r.body);
    }
    EXPECT_EQ(silent.Connections(), 1);  // .com was never asked again

    // The next run answers the .org domains from the file without asking.
    ScriptedWhoisServer other(Silent());
    Checkd next(
        WhoisOnly({{".com", other.Address()}, {".org", other.Address()}}, {"--cache", cache}));
    ASSERT_TRUE(next.Started()) << next.Log();
    Reply r = Post(next.Url(), "query=n0&org=.org");
    EXPECT_NE(FreePart(r.body).find("n0.org=>"), std::string::npos) << Utf8(r.body);
    EXPECT_EQ(other.Connections(), 0);
    for (const char* extra : {"", "-wal", "-shm"}) {
        std::filesystem::remove(cache + extra);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CheckdStopSignal, ::testing::Values(SIGTERM, SIGHUP));

TEST(CheckdLive, BadEngineArgumentsExitWithCodeTwo) {
    const std::vector<std::string> cases[] = {
        {"--whois-server", ".zz=127.0.0.1:43"},
        {"--whois-referral", "127.0.0.1:0"},
        {"--whois-referral", "[::1"},
        {"--whois-referral"},
        {"--whois-server", ".com"},
        {"--whois-timeout-ms", "soon"},
        {"--whois-servers", "/nonexistent/whois-servers.conf"},
        {"--cache", "/nonexistent/dir/cache.db"},
        {"--whois-server"},
        {"--rdap-server", ".com=http://rdap.example/"},
        {"--dns-server", ".com=127.0.0.1:99999"},
        {"--dns-server", ".com=ns.example:53"},
        {"--workers", "0"},
        {"--offline", "/nonexistent/registry.txt"},
        {"--live=yes"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        Exit exit = RunCheckd(args);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.code, 2);
        EXPECT_NE(exit.err.find("vorquel-checkd: "), std::string::npos) << exit.err;
    }
    Exit help = RunCheckd({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--whois-server SUFFIX=HOST[:PORT]"), std::string::npos);
    EXPECT_NE(help.out.find("--whois-referral HOST[:PORT]"), std::string::npos);
}

}  // namespace
}  // namespace vorquel::checkd::testing
