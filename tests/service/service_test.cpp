// The real vorquel-checkd binary, started on an ephemeral port and asked over
// HTTP as the window program asks it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "runtime/gbk.h"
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

// The one name rule decides what is asked; the page echoes the name exactly
// as the form sent it, since the window finds its rows by its own bytes.
TEST_F(CheckdTest, NameRuleDecidesWhatIsAskedAndThePageEchoesTheNameAsSent) {
    const std::string invalid = Utf8ToGbk("名称无效，未检测");
    struct Case {
        const char* what;
        std::string sent;  // percent-encoded GBK
        std::string name;  // the GBK bytes the page shows
        std::vector<std::string> free;
        bool invalid;
    };
    const std::vector<Case> cases{
        // ＡＢＣ maps to abc: abc.com is taken, abc.net free.
        {"full-width letters", "%A3%C1%A3%C2%A3%C3", "\xA3\xC1\xA3\xC2\xA3\xC3", {".net"}, false},
        {"A-label of an emoji", "xn--e28h", "xn--e28h", {}, true},
        // Cyrillic а (GBK A7D1) before Latin bc.
        {"mixed scripts",
         "%A7%D1bc",
         "\xA7\xD1"
         "bc",
         {},
         true},
        // 。 (GBK A1A3) maps to a dot: no single name.
        {"ideographic full stop", "abc%A1%A3", "abc\xA1\xA3", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = Check("query=" + c.sent + kSubmit + "&com=.com&net=.net");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(ListedSuffixes(r.body, c.name), c.free);
        std::size_t heading = r.body.find(kHeading);
        ASSERT_NE(heading, std::string::npos);
        EXPECT_NE(r.body.find(c.name + ".com", heading), std::string::npos);
        EXPECT_EQ(r.body.find(invalid) != std::string::npos, c.invalid);
    }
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
        {"unknown path by GET", "GET", "/nowhere.html", "", {}, 404},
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

// Sends raw bytes on a new connection and reads until the peer closes or the
// deadline passes.
struct RawAnswer {
    std::string bytes;
    bool closedByPeer = false;
};

RawAnswer Exchange(int port, const std::string& request, std::chrono::milliseconds deadline = 10s) {
    RawAnswer answer;
    int fd = Connect(port);
    if (fd < 0) {
        return answer;
    }
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return answer;
    }
    auto until = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            answer.closedByPeer = true;
            break;
        }
        answer.bytes.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

TEST_F(CheckdTest, AmbiguousBodyLengthIsRefusedAndTheConnectionClosed) {
    const std::string form = "query=abc&com=.com";  // 18 bytes
    const std::string head = "POST /whois/mcheck.net HTTP/1.1\r\nHost: x\r\n";
    // What a front end that reads the other length would take as a second request.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<std::tuple<const char*, std::string, const char*>> cases{
        {"two different lengths",
         head + "Content-Length: 18\r\nContent-Length: 5\r\n\r\n" + form + smuggled,
         "HTTP/1.1 400 "},
        {"the second of two lengths longer",
         head + "Content-Length: 5\r\nContent-Length: 18\r\n\r\n" + form + smuggled,
         "HTTP/1.1 400 "},
        {"the same length twice",
         head + "Content-Length: 18\r\nContent-Length: 18\r\n\r\n" + form + smuggled,
         "HTTP/1.1 400 "},
        {"a length beside chunked",
         head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n12\r\n" + form +
             "\r\n0\r\n\r\n" + smuggled,
         "HTTP/1.1 400 "},
        {"a coding other than chunked",
         head + "Transfer-Encoding: gzip, chunked\r\n\r\n12\r\n" + form + "\r\n0\r\n\r\n" +
             smuggled,
         "HTTP/1.1 501 "},
    };
    for (const auto& [what, request, status] : cases) {
        SCOPED_TRACE(what);
        RawAnswer a = Exchange(server_->Port(), request);
        EXPECT_EQ(a.bytes.rfind(status, 0), 0u) << a.bytes;
        EXPECT_EQ(Count(a.bytes, "HTTP/1.1 "), 1u) << a.bytes;  // no answer to what follows
        EXPECT_TRUE(a.closedByPeer);
    }
    // One length, and chunked alone, are read as before.
    RawAnswer one =
        Exchange(server_->Port(), head + "Content-Length: 18\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(one.bytes.rfind("HTTP/1.1 200 ", 0), 0u) << one.bytes;
    RawAnswer chunked = Exchange(server_->Port(), head +
                                                      "Transfer-Encoding: chunked\r\nConnection: "
                                                      "close\r\n\r\n12\r\n" +
                                                      form + "\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.bytes.rfind("HTTP/1.1 200 ", 0), 0u) << chunked.bytes;
}

TEST_F(CheckdTest, RequestDataInTheLogIsEscapedSoEachRequestIsOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases{
        // path sent -> as logged
        {"/inject%0AGET%20/forged%20200%20ms=1",
         "GET /inject\\x0AGET\\x20/forged\\x20200\\x20ms=1 404 "},
        {"/term%1B%5B2J", "GET /term\\x1B[2J 404 "},
        {"/nul%00after", "GET /nul\\x00after 404 "},
        {"/%D6%D0%CE%C4", "GET /\\xD6\\xD0\\xCE\\xC4 404 "},
        {"/back%5Cslash", "GET /back\\x5Cslash 404 "},
    };
    for (const auto& [path, logged] : cases) {
        EXPECT_EQ(Send("GET", server_->Url(path), "").status, 404) << path;
    }
    // A method with a terminal escape in it, sent raw.
    RawAnswer raw =
        Exchange(server_->Port(), "GE\x1BT /m HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(raw.bytes.empty());

    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string log;
    auto allLogged = [&] {
        for (const auto& [path, logged] : cases) {
            if (log.find(logged) == std::string::npos) {
                return false;
            }
        }
        return log.find("GE\\x1BT /m ") != std::string::npos;
    };
    while (std::chrono::steady_clock::now() < deadline && !allLogged()) {
        log = server_->Log();
    }
    EXPECT_TRUE(allLogged()) << log;
    EXPECT_EQ(log.find("\nGET /forged"), std::string::npos);
    EXPECT_EQ(log.find('\x1B'), std::string::npos);
    EXPECT_EQ(log.find('\0'), std::string::npos);
    EXPECT_EQ(log.find("\xD6"), std::string::npos);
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

// Reads from fd until an HTTP status line has come or the deadline passes.
std::string ReadAnswer(int fd, std::chrono::milliseconds deadline) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    while (got.find("\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads from fd into *got until sought appears in it `times` times; false
// when the peer closes or the deadline passes first.
bool ReadUntilSeen(int fd, std::string* got, const std::string& sought, std::size_t times,
                   std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    char buf[4096];
    while (Count(*got, sought) < times) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        got->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

const std::string kCloseRequest =
    "POST /whois/mcheck.net HTTP/1.1\r\nHost: x\r\nContent-Length: 18\r\n"
    "Connection: close\r\n\r\nquery=abc&com=.com";

TEST(CheckdLimits, ConnectionsOverTheCapWaitForAFreeSlot) {
    RegistryFile registry;
    Checkd server(
        {"--registry", registry.Path(), "--max-connections", "2", "--request-timeout", "300"});
    ASSERT_TRUE(server.Started());
    int a = Connect(server.Port());
    int b = Connect(server.Port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both idle connections are held; a third waits in the queue, unanswered.
    int third = Connect(server.Port());
    ASSERT_GE(third, 0);
    ASSERT_EQ(write(third, kCloseRequest.data(), kCloseRequest.size()),
              static_cast<ssize_t>(kCloseRequest.size()));
    EXPECT_EQ(ReadAnswer(third, 1s), "");  // a bounded look for an answer that must not come
    // Once one slot is free the waiting client is served, not dropped.
    close(a);
    EXPECT_EQ(ReadAnswer(third, 10s).rfind("HTTP/1.1 200 ", 0), 0u);
    close(third);
    close(b);
}

// A client that sends its request one byte at a time, starting over on a new
// connection whenever the service closes one, until told to stop.
class Dripper {
  public:
    Dripper(int port, std::string request, std::chrono::milliseconds pace)
        : thread_([this, port, request = std::move(request), pace] {
              while (!stop_) {
                  int fd = Connect(port);
                  if (fd < 0) {
                      return;
                  }
                  for (std::size_t i = 0; !stop_; i = (i + 1) % request.size()) {
                      if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) {
                          break;
                      }
                      dripping_ = true;
                      // The pace of the drip, not a wait for anything: the
                      // service sees activity far more often than its idle timeout.
                      pollfd p{fd, POLLIN, 0};
                      if (poll(&p, 1, static_cast<int>(pace.count())) > 0) {
                          char c;
                          if (read(fd, &c, 1) <= 0) {
                              ++cut_;
                              break;
                          }
                      }
                  }
                  close(fd);
              }
          }) {}
    ~Dripper() {
        stop_ = true;
        thread_.join();
    }
    int Cut() const { return cut_; }
    // Has sent a first byte: its connection is in the service's queue or a slot.
    bool Dripping() const { return dripping_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> dripping_{false};
    std::atomic<int> cut_{0};
    std::thread thread_;
};

TEST(CheckdLimits, SlowDripCrowdIsCutAndANormalClientIsServedAgain) {
    RegistryFile registry;
    Checkd server({"--registry", registry.Path(), "--max-connections", "4", "--idle-timeout", "30",
                   "--request-timeout", "2"});
    ASSERT_TRUE(server.Started());
    const std::string headers =
        "POST /whois/mcheck.net HTTP/1.1\r\nHost: x\r\nX-Drip: " + std::string(4000, 'a');
    const std::string body =
        "POST /whois/mcheck.net HTTP/1.1\r\nHost: x\r\nContent-Length: 16000\r\n\r\nquery=" +
        std::string(15990, 'a');
    {
        // Twice as many drippers as slots: some drip their headers, some their body.
        std::vector<std::unique_ptr<Dripper>> crowd;
        for (int i = 0; i < 8; ++i) {
            crowd.push_back(
                std::make_unique<Dripper>(server.Port(), i % 2 == 0 ? headers : body, 200ms));
        }
        // The crowd first: a client that came before it would be served at once.
        auto crowdDeadline = std::chrono::steady_clock::now() + 10s;
        while (
            !std::all_of(crowd.begin(), crowd.end(), [](const auto& d) { return d->Dripping(); })) {
            ASSERT_LT(std::chrono::steady_clock::now(), crowdDeadline)
                << "the crowd never connected";
            std::this_thread::sleep_for(5ms);  // polling the drippers, bounded by the deadline
        }
        auto start = std::chrono::steady_clock::now();
        auto deadline = start + 30s;
        long status = 0;
        while (status != 200 && std::chrono::steady_clock::now() < deadline) {
            status = Post(server.Url(), "query=abc&com=.com").status;
        }
        EXPECT_EQ(status, 200);
        RecordProperty("served_after_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()));
        int cut = 0;
        for (const auto& d : crowd) {
            cut += d->Cut();
        }
        EXPECT_GT(cut, 0);
    }
    EXPECT_NE(server.Log().find("did not arrive within its deadline"), std::string::npos)
        << server.Log();
}

// CPU time (user + system) the process has used so far.
std::chrono::milliseconds CpuTime(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stol(field);  // utime, stime
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// Waits until sought appears in the service's log; false at the deadline.
bool WaitForLog(const Checkd& server, const std::string& sought, std::chrono::seconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (server.Log().find(sought) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(20ms);  // polling the log file, bounded by the deadline
    }
    return false;
}

TEST(CheckdLimits, ConnectionLimitIsLoweredToFitTheOpenFileLimit) {
    RegistryFile registry;
    Checkd server(
        {"--registry", registry.Path(), "--max-connections", "65535", "--request-timeout", "300"},
        64);
    ASSERT_TRUE(server.Started()) << server.Log();
    EXPECT_NE(server.Log().find("--max-connections 65535 lowered to 32"), std::string::npos)
        << server.Log();

    // More clients than fit hold their connections open. CPU use is a rate, so
    // it is taken over a fixed window while they wait.
    std::vector<int> crowd;
    for (int i = 0; i < 80; ++i) {
        int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        crowd.push_back(fd);
    }
    auto cpuBefore = CpuTime(server.Pid());
    std::size_t logBefore = server.Log().size();
    std::this_thread::sleep_for(2s);  // the measuring window
    EXPECT_LT(CpuTime(server.Pid()) - cpuBefore, 500ms);
    EXPECT_LT(server.Log().size() - logBefore, 1000u) << server.Log().substr(logBefore, 2000);

    for (int fd : crowd) {
        close(fd);
    }
    // Every slot comes free; a normal client is served.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    long status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        status = Post(server.Url(), "query=abc&com=.com").status;
    }
    EXPECT_EQ(status, 200);
}

TEST(CheckdLimits, OutOfDescriptorsTheServiceBacksOffAndKeepsServing) {
    RegistryFile registry;
    Checkd server({"--registry", registry.Path(), "--request-timeout", "300"});
    ASSERT_TRUE(server.Started());
    // A connection the service holds (answered once, so it is past the queue).
    int kept = Connect(server.Port());
    ASSERT_GE(kept, 0);
    const std::string keepAlive =
        "POST /whois/mcheck.net HTTP/1.1\r\nHost: x\r\nContent-Length: 18\r\n\r\n"
        "query=abc&com=.com";
    std::string keptBytes;
    ASSERT_EQ(write(kept, keepAlive.data(), keepAlive.size()),
              static_cast<ssize_t>(keepAlive.size()));
    ASSERT_TRUE(ReadUntilSeen(kept, &keptBytes, "HTTP/1.1 200 ", 1, 10s)) << keptBytes;

    // The limit drops under the descriptors in use: no new one can be made.
    rlimit old{};
    rlimit none{3, 3};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    none.rlim_max = old.rlim_max;
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 10; ++i) {
        int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, kCloseRequest.data(), kCloseRequest.size()),
                  static_cast<ssize_t>(kCloseRequest.size()));
        waiting.push_back(fd);
    }
    ASSERT_TRUE(WaitForLog(server, "cannot accept a connection", 10s)) << server.Log();

    // Over a fixed window: little CPU, at most about a line a second.
    auto cpuBefore = CpuTime(server.Pid());
    std::size_t linesBefore = Count(server.Log(), "cannot accept");
    std::this_thread::sleep_for(3s);  // the measuring window
    EXPECT_LT(CpuTime(server.Pid()) - cpuBefore, 1000ms);
    EXPECT_LE(Count(server.Log(), "cannot accept") - linesBefore, 4u);

    // A connection it holds is still answered meanwhile.
    ASSERT_EQ(write(kept, kCloseRequest.data(), kCloseRequest.size()),
              static_cast<ssize_t>(kCloseRequest.size()));
    EXPECT_TRUE(ReadUntilSeen(kept, &keptBytes, "HTTP/1.1 200 ", 2, 10s)) << server.Log();
    close(kept);

    // Descriptors back: the clients that waited are served.
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    for (int fd : waiting) {
        EXPECT_EQ(ReadAnswer(fd, 20s).rfind("HTTP/1.1 200 ", 0), 0u);
        close(fd);
    }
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
        {{"--listen", "999.1.1.1:8080"}, "HOST:PORT"},
        {{"--registry", "a.txt", "--offline", "b.txt"}, "--registry 'a.txt' and --offline 'b.txt'"},
        {{"--cache", "a.db", "--no-cache"}, "--cache 'a.db' and --no-cache"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--max-connections", "0"}, "--max-connections"},
        {{"--request-timeout", "0"}, "--request-timeout"},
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

TEST(CheckdCommandLine, RegistryFileThatIsNotUtf8LinesIsRefusedWithCode2) {
    const std::vector<std::pair<std::string, std::string>> cases{
        // file bytes -> part of the message
        {std::string("\xFF\xFE"
                     "a\0b\0c\0.\0c\0o\0m\0\n\0",
                     18),
         "is UTF-16"},
        {std::string("a\0b\0c\0.\0c\0o\0m\0\n\0", 16), "NUL byte"},
        {std::string(2000, 'a') + ".com\n", "longer than any domain name at line 1"},
        {"abc.com\n\xD6\xD0\xCE\xC4.com\n", "not UTF-8 at line 2"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        char name[] = "/tmp/checkd-bad-registry-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        Exit e = RunCheckd({"--registry", name, "--listen", "127.0.0.1:0"});
        unlink(name);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.code, 2);
        EXPECT_NE(e.err.find(std::string("registry ") + name + " "), std::string::npos) << e.err;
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
          "--dns-server", "--rdap-server", "--whois-server", "--no-cache", "--request-timeout"}) {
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
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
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
