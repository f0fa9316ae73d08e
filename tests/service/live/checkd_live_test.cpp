// The real vorquel-checkd in live mode, its WHOIS servers scripted on
// loopback, asked over HTTP as the window program asks it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "tests/service/checkd_process.h"
#include "tests/service/live/live_test_helpers.h"
#include "tests/service/live/scripted_whois_server.h"
#include "tests/service/page_reading.h"

namespace vorquel::checkd::testing {
namespace {

using namespace std::chrono_literals;

// The text is captured by value, so the script stays valid after Always returns. Both arguments
// are ignored, and every query gets the same reply.
ScriptedWhoisServer::Script Always(std::string text) {
    return [text](const std::string&, int) { return ScriptedReply::Say(text); };
}

// The .com server answers with no match, so abc.com is listed free. The .org server sends a
// rate-limit message, and abc.org must not appear in the free part. The two servers also receive
// differently shaped query lines.
TEST(CheckdLive, FreeComAndRateLimitedOrgListOneDomain) {
    ScriptedWhoisServer verisign(Always("No match for \"ABC.COM\".\r\n"));
    ScriptedWhoisServer pir(Always("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n"));
    Checkd checkd({"--live", "--whois-server", ".com=" + verisign.Address(), "--whois-server",
                   ".org=" + pir.Address(), "--whois-interval-ms=0"});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    Reply reply = Post(checkd.Url(), "query=abc" + kSubmit + "&com=.com&org=.org");
    ASSERT_EQ(reply.status, 200) << checkd.Log();
    std::string freePart = FreePart(reply.body);
    EXPECT_NE(freePart.find("abc.com=>"), std::string::npos) << reply.body;
    EXPECT_EQ(freePart.find(".org"), std::string::npos) << reply.body;
    // abc.org still appears after the heading, among the taken or unchecked domains.
    EXPECT_NE(AfterHeading(reply.body).find("abc.org"), std::string::npos) << reply.body;
    // at(0) throws when no query was recorded, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(verisign.Queries().at(0).raw, "domain abc.com\r\n");
    EXPECT_EQ(pir.Queries().at(0).raw, "abc.org\r\n");
}

// The name arrives as percent-encoded GBK. The WHOIS server must be asked with the A-label form,
// while the page echoes the original GBK bytes.
TEST(CheckdLive, ChineseNameIsAskedAsItsALabelAndEchoedInGbk) {
    ScriptedWhoisServer cnnic(Always("No matching record.\r\n"));
    Checkd checkd({"--live", "--whois-server", ".cn=" + cnnic.Address()});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    Reply reply = Post(checkd.Url(), "query=%D6%D0%CE%C4" + kSubmit + "&cn=.cn");
    ASSERT_EQ(reply.status, 200) << checkd.Log();
    EXPECT_NE(FreePart(reply.body).find("\xD6\xD0\xCE\xC4.cn=>"), std::string::npos) << reply.body;
    // Waits up to 5 s for the query to be recorded before inspecting it.
    ASSERT_TRUE(cnnic.WaitForQueries(1, 5s));
    EXPECT_EQ(cnnic.Queries().at(0).raw, "xn--fiq228c.cn\r\n");
}

// The first run fills the cache file from a scripted server and is stopped. The second run uses a
// server that never answers, so a byte-identical page with zero connections shows the answer came
// from the file.
TEST(CheckdLive, CacheFileAnswersAfterARestartWithoutAsking) {
    TempCacheFile cacheFile("checkd-live-cache");
    const std::string& path = cacheFile.Path();
    const std::string body = "query=abc" + kSubmit + "&com=.com";
    std::string firstPage;
    {
        ScriptedWhoisServer verisign(Always("No match for \"ABC.COM\".\r\n"));
        Checkd checkd({"--live", "--cache", path, "--whois-server", ".com=" + verisign.Address()});
        ASSERT_TRUE(checkd.Started()) << checkd.Log();
        firstPage = Post(checkd.Url(), body).body;
        EXPECT_NE(FreePart(firstPage).find("abc.com=>"), std::string::npos) << firstPage;
        // Stopping with SIGTERM must give exit code 0.
        EXPECT_EQ(checkd.StopWith(SIGTERM), 0);
    }
    ScriptedWhoisServer silent([](const std::string&, int) { return ScriptedReply::Silent(); });
    Checkd checkd({"--live", "--cache", path, "--whois-server", ".com=" + silent.Address()});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    EXPECT_EQ(Post(checkd.Url(), body).body, firstPage);
    EXPECT_EQ(silent.Connections(), 0);
}

TEST(CheckdLive, BadLiveArgumentsExitWithCodeTwo) {
    // Each argument list is refused before serving. One case is --cache without --live; others are
    // malformed or unreachable values. Each must exit with code 2 and a message on stderr prefixed
    // with the program name.
    const std::vector<std::string> cases[] = {
        {"--cache", "/tmp/x.db"},
        {"--live", "--whois-server", ".xyz=127.0.0.1:43"},
        {"--live", "--whois-server", ".com"},
        {"--live", "--whois-timeout-ms", "soon"},
        {"--live", "--whois-servers", "/nonexistent/whois-servers.conf"},
        {"--live", "--cache", "/nonexistent/dir/cache.db"},
        {"--live", "--whois-server"},
    };
    for (const auto& args : cases) {
        // Labels failures with the last argument of the case.
        SCOPED_TRACE(args.back());
        Exit exit = RunCheckd(args);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.code, 2);
        EXPECT_NE(exit.err.find("vorquel-checkd: "), std::string::npos) << exit.err;
    }
    // --help exits 0 and documents the SUFFIX=HOST[:PORT] form of --whois-server.
    Exit help = RunCheckd({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--whois-server SUFFIX=HOST[:PORT]"), std::string::npos);
}

}  // namespace
}  // namespace vorquel::checkd::testing
