// The web page in a real headless Chromium, driven through WebDriver,
// against the real vorquel-checkd: on the offline registry, on a scripted
// WHOIS server that holds answers back until the test releases them, and
// listening off loopback for the token rules. Everything runs in a network
// namespace of the test's own (the browser calls out by itself), with one
// extra address on lo for the service off loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/suffix_presets.h"
#include "tests/cli/check_process.h"
#include "tests/service/checkd_process.h"
#include "tests/support/private_network.h"
#include "tests/support/scripted_whois_server.h"
#include "tests/support/web_driver.h"

namespace vorquel::checkd {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;
using vorquel::testing::WebDriver;

constexpr const char* kOffLoopback = "10.77.0.1";

// Set by main: the namespace could not be made (and why).
std::string& NoNetworkOfOurOwn() {
    static std::string why;
    return why;
}

cli::testing::TempFolder& Folder() {
    static cli::testing::TempFolder folder;
    return folder;
}

std::string DownloadDir() {
    static const std::string dir = [] {
        std::string d = Folder().Path() + "/downloads";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// One browser for every test of the program: starting one takes seconds.
WebDriver& Browser() {
    static WebDriver driver(DownloadDir(), "zh-CN");
    return driver;
}

#define REQUIRE_BROWSER()                                                                         \
    do {                                                                                          \
        if (!NoNetworkOfOurOwn().empty()) {                                                       \
            GTEST_SKIP() << "no private network namespace (needs root): " << NoNetworkOfOurOwn(); \
        }                                                                                         \
        ASSERT_TRUE(Browser().Ready()) << Browser().Error();                                      \
    } while (false)

// Waits in the page (frame by frame) until the script's condition holds.
bool WaitInPage(const std::string& condition, std::chrono::milliseconds limit = 30s) {
    json done = Browser().ExecuteAsync(
        "const done = arguments[arguments.length - 1];"
        "const test = () => { try { return (" +
            condition +
            "); } catch (e) { return false; } };"
            "const look = () => test() ? done(true) : requestAnimationFrame(look);"
            "look();",
        limit);
    return done == true;
}

// The result rows: data-domain -> data-verdict.
std::map<std::string, std::string> Rows() {
    json rows = Browser().Execute(
        "return [...document.querySelectorAll('#results tbody tr')]"
        ".map(r => [r.dataset.domain, r.dataset.verdict]);");
    std::map<std::string, std::string> out;
    for (const json& row : rows) {
        out[row[0].get<std::string>()] = row[1].get<std::string>();
    }
    return out;
}

int RowCount() {
    return Browser().Execute("return document.querySelectorAll('#results tbody tr').length;");
}

// Types the names, ticks exactly the given suffixes among the window's
// seven (by clicking), types the extra ones, and presses start.
void Search(const std::string& names, const std::set<std::string>& ticked,
            const std::string& extra = {}) {
    WebDriver& b = Browser();
    std::string box = b.Find("textarea[name=names]");
    ASSERT_FALSE(box.empty());
    b.Clear(box);
    b.Type(box, names);
    json boxes = b.Execute(
        "return [...document.querySelectorAll('input[type=checkbox][name=tld]')]"
        ".map(c => [c.value, c.checked]);");
    for (const json& tick : boxes) {
        std::string value = tick[0];
        if (tick[1].get<bool>() != (ticked.count(value) != 0)) {
            b.Click(b.Find("input[name=tld][value='" + value + "']"));
        }
    }
    std::string extraBox = b.Find("input[name=tld-extra]");
    b.Clear(extraBox);
    if (!extra.empty()) {
        b.Type(extraBox, extra);
    }
    ASSERT_TRUE(b.Click(b.Find("button[type=submit]")));
}

// Looks at a condition on a file (the service's log, a download) until it
// holds or the limit passes: files give nothing else to wait on.
bool WaitForFile(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        usleep(10'000);  // looked at again shortly
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WebPage, ShowsEachVerdictEscapesMarkupFiltersAndDownloadsTheCommandLinesCsv) {
    REQUIRE_BROWSER();
    std::string registry = Folder().Write("taken.txt", "taken.com\nabc.net\n");
    testing::Checkd checkd({"--offline", registry});
    ASSERT_TRUE(checkd.Started());
    WebDriver& b = Browser();
    ASSERT_TRUE(b.Navigate("http://" + checkd.Address() + "/"));
    // The window's seven suffixes, ticked.
    EXPECT_EQ(b.Execute("return [...document.querySelectorAll('input[name=tld]:checked')]"
                        ".map(c => c.value).join(' ');"),
              "com net org cn com.cn net.cn org.cn");
    EXPECT_EQ(b.Execute("return document.documentElement.lang;"), "zh-CN");

    // The last name would be a live formula in a spreadsheet.
    Search("abc\ntaken.com\n<b>x</b>&amp;\n=1+2", {"com", "net"}, ".org");
    ASSERT_TRUE(
        WaitInPage("document.querySelectorAll('#results tbody tr').length === 10 && "
                   "!document.querySelector('button[type=submit]').disabled"));
    std::map<std::string, std::string> expected = {
        {"abc.com", "free"},
        {"abc.net", "taken"},
        {"abc.org", "free"},
        {"taken.com", "taken"},
        {"<b>x</b>&amp;.com", "invalid"},
        {"<b>x</b>&amp;.net", "invalid"},
        {"<b>x</b>&amp;.org", "invalid"},
        {"=1+2.com", "invalid"},
        {"=1+2.net", "invalid"},
        {"=1+2.org", "invalid"},
    };
    EXPECT_EQ(Rows(), expected);
    // The name with markup is text: no element came of it.
    EXPECT_EQ(b.Execute("return document.querySelectorAll('#results b').length;"), 0);
    EXPECT_EQ(b.Execute("return document.querySelector('#results tr[data-verdict=invalid] td')"
                        ".textContent;"),
              "<b>x</b>&amp;.com");
    EXPECT_EQ(b.Execute("return document.querySelector('#counts [data-verdict=free] b')"
                        ".textContent;"),
              "2");
    EXPECT_EQ(b.Execute("return document.querySelector('#counts [data-verdict=invalid] b')"
                        ".textContent;"),
              "6");
    std::string png = b.Screenshot();
    EXPECT_GT(png.size(), 1000u);
    std::ofstream(std::string(std::getenv("VORQUEL_BIN_DIR")) + "/../web-page.png",
                  std::ios::binary)
        << png;

    // Free only: the other rows are hidden, not removed.
    ASSERT_TRUE(b.Click(b.Find("#free-only")));
    EXPECT_EQ(b.Execute("return [...document.querySelectorAll('#results tbody tr')]"
                        ".filter(r => r.offsetParent !== null).map(r => r.dataset.domain)"
                        ".sort().join(' ');"),
              "abc.com abc.org");
    EXPECT_EQ(RowCount(), 10);
    b.Click(b.Find("#free-only"));

    // The CSV holds every row in input order, as the command line writes it.
    std::string csv = DownloadDir() + "/vorquel-results.csv";
    std::filesystem::remove(csv);
    ASSERT_TRUE(b.Click(b.Find("#download-csv")));
    // Complete once the browser has renamed its partial file to the name.
    ASSERT_TRUE(WaitForFile([&] { return std::filesystem::exists(csv); }));
    cli::testing::CheckExit cli =
        cli::testing::RunCheck({{"--offline", registry, "--tld", "com,net,org", "--format", "csv",
                                 "abc", "taken.com", "<b>x</b>&amp;", "=1+2"}});
    ASSERT_TRUE(cli.exited);
    EXPECT_EQ(ReadFile(csv), cli.out);
    EXPECT_NE(cli.out.find("\n'=1+2.com,"), std::string::npos) << cli.out;
}

// A preset ticks the boxes it names and types the rest of its suffixes; a
// gen: line in the names stands for the names it spells; a word file in one
// is refused with the line named.
TEST(WebPage, PresetsChooseTheirSuffixesAndGenLinesSpellNames) {
    REQUIRE_BROWSER();
    std::string registry = Folder().Write("gen-taken.txt", "taken.com\n");
    testing::Checkd checkd({"--offline", registry});
    ASSERT_TRUE(checkd.Started());
    WebDriver& b = Browser();
    ASSERT_TRUE(b.Navigate("http://" + checkd.Address() + "/"));
    for (const char* preset : {"cn", "popular"}) {
        SCOPED_TRACE(preset);
        ASSERT_TRUE(b.Click(b.Find(std::string("button.preset[data-preset=") + preset + "]")));
        // What a search would send: the ticked boxes, then the typed ones.
        std::vector<std::string> boxed;
        std::string typed;
        std::optional<std::vector<std::string>> suffixes = cli::PresetSuffixes(preset);
        ASSERT_TRUE(suffixes.has_value());
        for (const std::string& suffix : *suffixes) {
            std::string bare = suffix.substr(1);
            bool hasBox = b.Execute("return !!document.querySelector('input[name=tld][value=\"" +
                                    bare + "\"]');") == true;
            if (hasBox) {
                boxed.push_back(bare);
            } else {
                typed += (typed.empty() ? "" : ", ") + bare;
            }
        }
        json ticked = b.Execute(
            "return [...document.querySelectorAll('input[name=tld]:checked')].map(c => c.value);");
        EXPECT_EQ(ticked.get<std::vector<std::string>>(), boxed);
        EXPECT_EQ(b.Execute("return document.querySelector('input[name=tld-extra]').value;"),
                  typed);
        EXPECT_FALSE(typed.empty());
    }

    Search("gen:{t|b}aken\nzz", {"com"});
    ASSERT_TRUE(
        WaitInPage("document.querySelectorAll('#results tbody tr').length === 3 && "
                   "!document.querySelector('button[type=submit]').disabled"));
    std::map<std::string, std::string> expected = {
        {"taken.com", "taken"}, {"baken.com", "free"}, {"zz.com", "free"}};
    EXPECT_EQ(Rows(), expected);

    Search("abc\ngen:{W:/etc/passwd}", {"com"});
    ASSERT_TRUE(
        WaitInPage("document.getElementById('status').classList.contains('error') && "
                   "!document.querySelector('button[type=submit]').disabled"));
    std::string status = b.Execute("return document.getElementById('status').textContent;");
    EXPECT_NE(status.find("line 2 (gen:{W:/etc/passwd})"), std::string::npos) << status;
    EXPECT_EQ(RowCount(), 0);
}

TEST(WebPage, RowsArriveAsDecidedWhileOthersArePendingAndStopStops) {
    REQUIRE_BROWSER();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool ending = false;
    // .com's WHOIS server: "held*" names wait for the test; "taken*" are
    // registered; the rest have no match.
    ScriptedWhoisServer verisign([&](const std::string& query, int) {
        // The query line is "domain NAME.com"; the answers name it in capitals.
        std::string domain = query.substr(query.rfind(' ') + 1);
        for (char& c : domain) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (domain.starts_with("HELD")) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 30s,
                             [&] { return ending || (released && domain == "HELD.COM"); });
        }
        if (domain.starts_with("TAKEN")) {
            return ScriptedWhoisReply::Say("   Domain Name: " + domain +
                                           "\r\n   Registrar: Example Registrar, Inc.\r\n");
        }
        return ScriptedWhoisReply::Say("No match for domain \"" + domain + "\".\r\n");
    });
    struct EndAtExit {
        std::mutex& m;
        std::condition_variable& c;
        bool& e;
        ~EndAtExit() {
            std::lock_guard lock(m);
            e = true;
            c.notify_all();
        }
    } endAtExit{mutex, changed, ending};
    testing::Checkd checkd({"--no-dns", "--no-rdap", "--no-cache", "--whois-interval-ms=0",
                            "--workers", "1", "--whois-server", ".com=" + verisign.Address()});
    ASSERT_TRUE(checkd.Started());
    WebDriver& b = Browser();
    ASSERT_TRUE(b.Navigate("http://" + checkd.Address() + "/"));

    // One worker: free1 and taken1 are decided, then held waits for the test.
    Search("free1\ntaken1\nheld", {"com"});
    ASSERT_TRUE(WaitInPage("document.querySelectorAll('#results tbody tr').length === 2"))
        << checkd.Log();
    EXPECT_EQ(Rows(),
              (std::map<std::string, std::string>{{"free1.com", "free"}, {"taken1.com", "taken"}}));
    EXPECT_EQ(b.Execute("return document.querySelector('#counts [data-verdict=pending] b')"
                        ".textContent;"),
              "1");
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(
        WaitInPage("document.querySelectorAll('#results tbody tr').length === 3 && "
                   "!document.querySelector('button[type=submit]').disabled"));
    EXPECT_EQ(Rows()["held.com"], "free");

    // Stop while held2.com is asked and two more wait behind it.
    Search("held2\nq1\nq2", {"com"});
    ASSERT_TRUE(verisign.WaitForReceived(4, 10s));  // held2.com's query is in
    ASSERT_TRUE(b.Click(b.Find("#stop")));
    EXPECT_TRUE(
        WaitInPage("!document.querySelector('button[type=submit]').disabled && "
                   "document.getElementById('stop').disabled"));
    // The service stopped the search: the names behind are never asked.
    const std::string stopped =
        "domain=\"q2.com\" verdict=unknown layer=none reason=\"not checked\"";
    EXPECT_TRUE(WaitForFile([&] { return checkd.Log().find(stopped) != std::string::npos; }))
        << checkd.Log();
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(verisign.Connections(), 4);
}

TEST(WebPage, OffLoopbackEveryClientShowsTheTokenAndTheFormAnswersOnlyItsNetworks) {
    REQUIRE_BROWSER();
    const std::string token = "0123456789abcdef0123456789abcdef";
    std::string tokenFile = Folder().Write("token", token + "\n");
    std::string registry = Folder().Write("registry.txt", "taken.com\n");
    testing::Checkd checkd({"--offline", registry, "--listen", std::string(kOffLoopback) + ":0",
                            "--token-file", tokenFile});
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    const std::string base = "http://" + checkd.Address();
    const std::string body = R"({"names": ["abc"], "tlds": ["com"]})";
    const std::string json = "Content-Type: application/json";

    struct Case {
        const char* what;
        std::string method, path, body;
        std::vector<std::string> headers;
        long status;
    };
    const Case cases[] = {
        {"the page without the token", "GET", "/", "", {}, 401},
        {"the API without the token", "POST", "/api/check", body, {json}, 401},
        {"the API with a wrong token",
         "POST",
         "/api/check",
         body,
         {json, "Authorization: Bearer 0123456789abcdef0123456789abcdeX"},
         401},
        {"the API with the token",
         "POST",
         "/api/check",
         body,
         {json, "Authorization: Bearer " + token},
         200},
        {"the API with the token's cookie",
         "POST",
         "/api/check",
         body,
         {json, "Cookie: a=b; vorquel_token=" + token},
         200},
        {"a page of another origin, even with the token",
         "POST",
         "/api/check",
         body,
         {json, "Cookie: vorquel_token=" + token, "Origin: http://elsewhere.example"},
         403},
        {"the window's form, from a network not named",
         "POST",
         "/whois/mcheck.net",
         "query=abc&com=.com",
         {},
         403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(testing::Send(c.method, base + c.path, c.body, c.headers).status, c.status);
    }
    // ?token= sets the cookie (never readable by scripts, never sent by
    // another site) and takes the token out of the address.
    testing::Reply first = testing::Send("GET", base + "/?token=" + token, "");
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.headers["location"], "/");
    EXPECT_EQ(first.headers["set-cookie"],
              "vorquel_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_NE(checkd.Log().find("the window's form answers loopback only"), std::string::npos)
        << checkd.Log();

    // In the browser: the first visit with ?token=, then the page works.
    WebDriver& b = Browser();
    ASSERT_TRUE(b.Navigate(base + "/?token=" + token));
    EXPECT_EQ(b.Execute("return location.href;"), base + "/");
    EXPECT_EQ(b.Execute("return document.cookie;"), "");  // HttpOnly
    Search("abc", {"com"});
    ASSERT_TRUE(WaitInPage("document.querySelectorAll('#results tbody tr').length === 1"));
    EXPECT_EQ(Rows(), (std::map<std::string, std::string>{{"abc.com", "free"}}));

    // The networks of --form-clients may post the form.
    testing::Checkd open({"--offline", registry, "--listen", std::string(kOffLoopback) + ":0",
                          "--token-file", tokenFile, "--form-clients", "10.77.0.0/16"});
    ASSERT_TRUE(open.Started());
    EXPECT_EQ(testing::Send("POST", "http://" + open.Address() + "/whois/mcheck.net",
                            "query=abc&com=.com")
                  .status,
              200);
    EXPECT_NE(open.Log().find("the window's form answers loopback and 10.77.0.0/16"),
              std::string::npos);
}

TEST(WebPage, OffLoopbackWithoutATokenFileOneIsMadeKeptPrivateAndPrinted) {
    if (!NoNetworkOfOurOwn().empty()) {
        GTEST_SKIP() << "no private network namespace (needs root): " << NoNetworkOfOurOwn();
    }
    std::string config = Folder().Path() + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    testing::Checkd checkd(
        {"--offline", Folder().Write("r.txt", ""), "--listen", std::string(kOffLoopback) + ":0"});
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(checkd.Started()) << checkd.Log();
    std::string file = config + "/vorquel/token";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string token = ReadFile(file);
    ASSERT_EQ(token.size(), 65u);  // 32 bytes in hex and a newline
    token.pop_back();
    const std::string printed = "http://" + checkd.Address() + "/?token=" + token;
    EXPECT_TRUE(WaitForFile([&] { return checkd.Log().find(printed) != std::string::npos; }))
        << checkd.Log();
    EXPECT_EQ(testing::Send("POST", "http://" + checkd.Address() + "/api/check",
                            R"({"names": ["abc"]})", {"Authorization: Bearer " + token})
                  .status,
              200);
}

}  // namespace
}  // namespace vorquel::checkd

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread: every thread and child lives in the namespace.
    std::string why;
    if (!vorquel::testing::EnterPrivateNetwork({vorquel::checkd::kOffLoopback}, &why)) {
        vorquel::checkd::NoNetworkOfOurOwn() = why.empty() ? "unshare failed" : why;
    }
    return RUN_ALL_TESTS();
}
