// The real vorquel-checkd binary, started on an ephemeral port and asked over
// HTTP as the window program asks it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/service/checkd_process.h"
#include "tests/service/page_reading.h"

namespace vorquel::checkd::testing {
namespace {

using namespace std::chrono_literals;

const std::string kChinese = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
const std::string kAllSeven =
    "&com=.com&net=.net&org=.org&cn=.cn&comcn=.com.cn&netcn=.net.cn&orgcn=.org.cn";

// The suffixes the window program lists from a page for one name, read with its own reader.
std::vector<std::string> ListedSuffixes(const std::string& page, const std::string& name) {
    std::vector<std::string> listed;
    for (const std::string& domain : ListedByTheWindow(page, name)) {
        listed.push_back(domain.substr(name.size()));
    }
    return listed;
}

std::size_t Count(const std::string& text, const std::string& sought) {
    std::size_t n = 0;
    for (std::size_t at = text.find(sought); at != std::string::npos;
         at = text.find(sought, at + 1)) {
        ++n;
    }
    return n;
}

// A registry written for the tests: UTF-8, with a comment, mixed case and a
// Chinese name.
class RegistryFile {
  public:
    RegistryFile() {
        char name[] = "/tmp/checkd-registry-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path_ = name;
        std::ofstream(path_) << "# taken in the tests\n"
                                "abc.com\nABC.org\nabc.cn\n"
                                "example.com\nexample.com.cn\n"
                                "\xE4\xB8\xAD\xE6\x96\x87.com\n"  // 中文.com
                                "\n  taken-name.net  # trailing comment\n";
    }
    ~RegistryFile() { unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

class CheckdTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        registry_ = new RegistryFile;
        server_ = new Checkd({"--registry", registry_->Path()});
    }
    static void TearDownTestSuite() {
        delete server_;
        delete registry_;
    }
    void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->Log(); }

    static Reply Check(const std::string& body) { return Post(server_->Url(), body); }

    static RegistryFile* registry_;
    static Checkd* server_;
};

RegistryFile* CheckdTest::registry_ = nullptr;
Checkd* CheckdTest::server_ = nullptr;

// ---- The page per mix of suffixes -------------------------------------------

struct PageCase {
    const char* what;
    std::string name;    // as sent (and echoed)
    std::string fields;  // suffix fields after the submit field
    std::vector<std::string> free;
    std::vector<std::string> afterHeading;  // domains listed as taken or unchecked, in order
};

TEST_F(CheckdTest, PageListsFreeDomainsBeforeTheHeadingAndTheRestAfterIt) {
    const std::vector<PageCase> cases{
        {"all seven, mixed",
         "abc",
         kAllSeven,
         {".net", ".com.cn", ".net.cn", ".org.cn"},
         {"abc.com", "abc.org", "abc.cn"}},
        {"nothing free", "abc", "&com=.com&org=.org", {}, {"abc.com", "abc.org"}},
        {"case folded, name echoed as sent", "ABC", "&com=.com&net=.net", {".net"}, {"ABC.com"}},
        {"fields out of order answered in table order",
         "example",
         "&orgcn=.org.cn&comcn=.com.cn&cn=.cn&com=.com",
         {".cn", ".org.cn"},
         {"example.com", "example.com.cn"}},
        {"a ticked field given twice counts once", "newname", "&net=.net&net=.net", {".net"}, {}},
        {"no suffix ticked", "abc", "", {}, {}},
        {"a registry line with blanks and a comment",
         "taken-name",
         "&net=.net",
         {},
         {"taken-name.net"}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = Check("query=" + c.name + kSubmit + c.fields);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "text/html; charset=GBK");
        EXPECT_EQ(ListedSuffixes(r.body, c.name), c.free);
        EXPECT_EQ(Count(r.body, kMarker), c.free.size());
        ASSERT_EQ(Count(r.body, kHeading), 1u);
        std::size_t heading = r.body.find(kHeading);
        std::size_t last = 0;
        for (const std::string& suffix : c.free) {
            std::size_t at = r.body.find(c.name + suffix + "=>");
            EXPECT_GT(at, last) << suffix << " out of order";
            last = at;
        }
        last = heading;
        for (const std::string& domain : c.afterHeading) {
            std::size_t at = r.body.find(domain, heading);
            ASSERT_NE(at, std::string::npos) << domain << " missing after the heading";
            EXPECT_GT(at, last) << domain << " out of order";
            last = at;
        }
    }
}

TEST_F(CheckdTest, NamesThatAreNoLabelAreNeverFreeAndAreEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases{
        // sent in the form -> shown after the heading
        {"", ".com"},
        {"-abc", "-abc.com"},
        {"abc-", "abc-.com"},
        {"a_b", "a_b.com"},
        {"a.b", "a.b.com"},
        {std::string(64, 'a'), std::string(64, 'a') + ".com"},
        {"%3Cb%3Ex%22", "&lt;b&gt;x&quot;.com"},
        {"%D6", "?.com"},  // a lone GBK lead byte
    };
    for (const auto& [sent, shown] : cases) {
        SCOPED_TRACE(sent);
        Reply r = Check("query=" + sent + kSubmit + "&com=.com&net=.net");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find(kMarker), std::string::npos);
        std::size_t heading = r.body.find(kHeading);
        ASSERT_NE(heading, std::string::npos);
        EXPECT_NE(r.body.find(shown, heading), std::string::npos);
        EXPECT_EQ(r.body.find("<b>"), std::string::npos);
    }
    // The longest label that fits is still checked.
    Reply r = Check("query=" + std::string(63, 'a') + kSubmit + "&com=.com");
    EXPECT_EQ(ListedSuffixes(r.body, std::string(63, 'a')), std::vector<std::string>{".com"});
}

// ---- The request as the window program sends it --------------------------------

TEST_F(CheckdTest, WindowProgramBodyIsReadAsIntended) {
    // The body of the window program for "abc" with COM and NET ticked.
    Reply ascii = Check("query=abc&Submit=%D4%D9%B4%CE%B2%E9%D1%AF&com=.com&net=.net");
    EXPECT_EQ(ListedSuffixes(ascii.body, "abc"), std::vector<std::string>{".net"});

    // A Chinese name as raw GBK bytes and percent-encoded (either hex case):
    // the same page, the name echoed in GBK.
    Reply raw = Check("query=" + kChinese + kSubmit + "&com=.com&net=.net");
    Reply upper = Check("query=%D6%D0%CE%C4" + kSubmit + "&com=.com&net=.net");
    Reply lower = Check("query=%d6%d0%ce%c4" + kSubmit + "&com=.com&net=.net");
    ASSERT_EQ(raw.status, 200);
    EXPECT_EQ(ListedSuffixes(raw.body, kChinese), std::vector<std::string>{".net"});
    EXPECT_EQ(upper.body, raw.body);
    EXPECT_EQ(lower.body, raw.body);

    // '&' and '=' percent-encoded stay inside the one name: no field is added.
    Reply amp = Check("query=abc%26net%3D.net" + kSubmit + "&com=.com");
    EXPECT_EQ(amp.body.find(kMarker), std::string::npos);
    EXPECT_NE(amp.body.find("abc&amp;net=.net.com"), std::string::npos);
    EXPECT_EQ(Count(amp.body, "<li>"), 1u);  // one domain answered, not a second for .net

    // '+' is a space, so "a+b" is the name "a b" and is no label.
    Reply plus = Check("query=a+b" + kSubmit + "&com=.com");
    EXPECT_NE(plus.body.find("a b.com", plus.body.find(kHeading)), std::string::npos);
}

TEST_F(CheckdTest, EachRequestLogsOneLineWithNameSuffixesFreeCountAndTime) {
    Check("query=%D6%D0%CE%C4" + kSubmit + "&com=.com&net=.net");
    Send("GET", server_->Url("/nowhere"), "");
    // The log is written before the reply completes; wait for it with a deadline.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string log;
    const std::string line =
        "POST /whois/mcheck.net 200 name=\"\\xE4\\xB8\\xAD\\xE6\\x96\\x87\" "
        "tlds=.com,.net free=1 ms=";
    while (std::chrono::steady_clock::now() < deadline &&
           (log.find(line) == std::string::npos ||
            log.find("GET /nowhere 404") == std::string::npos)) {
        log = server_->Log();
    }
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("GET /nowhere 404 ms="), std::string::npos) << log;
    // One line per decided domain too, with its source.
    EXPECT_NE(log.find("domain=\"xn--fiq228c.com\" verdict=taken layer=offline"), std::string::npos)
        << log;
}

// ---- Bad input and limits -------------------------------------------------------

struct LimitCase {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::string> headers;
    long status;
};

TEST_F(CheckdTest, BadRequestsGetTheirStatusAndTheServiceGoesOn) {
    const std::string path = "/whois/mcheck.net";
    const std::string atLimit = "query=" + std::string(16 * 1024 - 6, 'a');
    const std::vector<LimitCase> cases{
        {"GET on the check path", "GET", path, "", {}, 405},
        {"PUT on the check path", "PUT", path, "query=abc", {}, 405},
        {"unknown path", "POST", "/whois/other.net", "query=abc", {}, 404},
        {"unknown path by GET", "GET", "/", "", {}, 404},
        {"body one byte over 16 KiB", "POST", path, atLimit + "a", {}, 413},
        {"chunked body over 16 KiB",
         "POST",
         path,
         atLimit + "aaaa",
         {"Transfer-Encoding: chunked"},
         413},
        {"body of exactly 16 KiB", "POST", path, atLimit, {}, 200},
        {"no query field", "POST", path, "Submit=x&com=.com", {}, 400},
        {"empty body", "POST", path, "", {}, 400},
        {"escape with a non-hex digit", "POST", path, "query=%G1&com=.com", {}, 400},
        {"escape cut short", "POST", path, "query=ab%4", {}, 400},
        {"bad escape in another field", "POST", path, "query=abc&Submit=%D4%D", {}, 400},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = Send(c.method, server_->Url(c.path), c.body, c.headers);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 405) {
            EXPECT_EQ(r.headers["allow"], "POST");
        }
    }
    Reply after = Check("query=abc" + kSubmit + "&net=.net");
    EXPECT_EQ(ListedSuffixes(after.body, "abc"), std::vector<std::string>{".net"});
}

TEST_F(CheckdTest, ManyClientsAtOnceAllGetTheirOwnAnswer) {
    constexpr int kClients = 32, kEach = 15;
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                std::string name = "n" + std::to_string(c) + "x" + std::to_string(i);
                Reply r = Check("query=" + name + kSubmit + "&com=.com&org=.org");
                if (ListedSuffixes(r.body, name) == std::vector<std::string>{".com", ".org"}) {
                    ++right;
                }
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(right.load(), kClients * kEach);
}

// An idle TCP connection to the service.
int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closes fd before the deadline.
bool ClosedByPeer(int fd, std::chrono::milliseconds deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) <= 0) {
        return false;
    }
    char c;
    return read(fd, &c, 1) <= 0;
}

TEST(CheckdLimits, SilentConnectionIsClosedAfterTheIdleTimeout) {
    Checkd server({"--offline", SampleRegistryPath(), "--idle-timeout", "1"});
    ASSERT_TRUE(server.Started());
    int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ClosedByPeer(fd, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    close(fd);
}

TEST(CheckdLimits, ConnectionsOverTheCapAreRefusedUntilOneCloses) {
    Checkd server({"--offline", SampleRegistryPath(), "--max-connections", "2"});
    ASSERT_TRUE(server.Started());
    int a = Connect(server.Port());
    int b = Connect(server.Port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both idle connections are held; a third gets no answer.
    EXPECT_EQ(Post(server.Url(), "query=abc&com=.com").status, 0);
    close(a);
    close(b);
    // Once the service has seen the closes, requests are served again.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    long status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        status = Post(server.Url(), "query=abc&com=.com").status;
    }
    EXPECT_EQ(status, 200);
}

// ---- Command line, registry, stopping ------------------------------------------

TEST(CheckdCommandLine, BadArgumentsAndUnreadableRegistryExitWithCode2) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        // arguments -> part of the message
        {{"--bogus"}, "unknown argument '--bogus'"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "127.0.0.1"}, "HOST:PORT"},
        {{"--listen", "127.0.0.1:65536"}, "HOST:PORT"},
        {{"--listen=:80"}, "HOST:PORT"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--max-connections", "0"}, "--max-connections"},
        {{"--registry", "/nonexistent/registry.txt"}, "/nonexistent/registry.txt"},
        {{"--registry", "/tmp"}, "/tmp"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.front());
        Exit e = RunCheckd(args);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.code, 2);
        EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
        EXPECT_EQ(e.out.find("listening"), std::string::npos);
    }
}

TEST(CheckdCommandLine, HelpNamesTheOptionsAndExitsZero) {
    Exit e = RunCheckd({"--help"});
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 0);
    for (const char* option :
         {"--listen", "--registry", "--offline", "--max-connections", "--idle-timeout",
          "--dns-server", "--rdap-server", "--whois-server", "--no-cache"}) {
        EXPECT_NE(e.out.find(option), std::string::npos) << option;
    }
}

TEST(CheckdCommandLine, AddressInUseFailsWithAMessage) {
    Checkd first({"--offline", SampleRegistryPath()});
    ASSERT_TRUE(first.Started());
    Exit e = RunCheckd({"--offline", SampleRegistryPath(), "--listen", first.Address()});
    ASSERT_TRUE(e.exited);
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.err.find("cannot listen on"), std::string::npos) << e.err;
}

TEST(CheckdCommandLine, OfflineDecidesFromTheBundledSampleRegistry) {
    Checkd server({"--offline", SampleRegistryPath()});
    ASSERT_TRUE(server.Started());
    EXPECT_NE(server.Log().find("results are samples"), std::string::npos) << server.Log();
    Reply r = Post(server.Url(), "query=abc" + kSubmit + "&com=.com");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find(kMarker), std::string::npos);  // abc.com is in the sample
    EXPECT_NE(r.body.find("abc.com", r.body.find(kHeading)), std::string::npos);
}

TEST(CheckdStop, StopSignalsEndTheServiceWithCodeZero) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Checkd server({"--registry", SampleRegistryPath()});
        ASSERT_TRUE(server.Started());
        // An idle keep-alive connection does not hold the stop up.
        int idle = Connect(server.Port());
        ASSERT_EQ(Post(server.Url(), "query=abc&com=.com").status, 200);
        EXPECT_EQ(server.StopWith(sig), 0) << server.Log();
        close(idle);
    }
}

}  // namespace
}  // namespace vorquel::checkd::testing
