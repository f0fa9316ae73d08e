// The real programs end to end on a private X server: vorquel-checkd serves a
// registry, build/bin/vorquel is driven with real input events (xdotool) to
// tick, type, search, save and exit, against a service of its own or the one
// it starts itself (offline, or live against scripted loopback registries); a
// bundled service that cannot start is told in one message box; and a window
// closed while its check waits for a silent service still ends at once with
// exit code 0.
#include <gtest/gtest.h>

#include "tests/app/x11_session.h"
#include "tests/service/checkd_process.h"
#include "tests/support/loopback_guard.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/scripted_whois_server.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using namespace vorquel::x11;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kTitle = "Vorquel域名搜索器-免费版";

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binDir = std::getenv("VORQUEL_BIN_DIR");
        ASSERT_NE(binDir, nullptr);
        program_ = std::string(binDir) + "/vorquel";
        folder_ = fs::temp_directory_path() /
                  ("vorquel-e2e-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        ASSERT_TRUE(ToolInstalled("Xvfb", "xvfb"));
        ASSERT_TRUE(ToolInstalled("xdotool", "xdotool"));
        const std::optional<int> number = StartXvfb(server_, Clock::now() + 20s);
        ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
        displayName_ = ":" + std::to_string(*number);
        display_ = OpenTestDisplay(displayName_);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (Child* helper : {&server_, &vorquel_}) {
                if (const std::string report = helper->Report(); !report.empty()) {
                    std::cerr << report << "\n";
                }
            }
        }
        if (display_ != nullptr)
            XCloseDisplay(display_);
        fs::remove_all(folder_);
    }

    // Starts the window program against the check service at `host`, in the
    // test's folder; with no host it starts its own service, offline.
    Window StartProgram(const std::string& host, const std::string& program = std::string()) {
        std::vector<std::pair<std::string, std::string>> set = {
            {"DISPLAY", displayName_}, {"QT_QPA_PLATFORM", "xcb"}, {"VORQUEL_OFFLINE", "1"}};
        if (!host.empty()) {
            set.push_back({"VORQUEL_CHECK_HOST", host});
        }
        return Launch(program.empty() ? program_ : program, set, {"VORQUEL_CHECK_HOST"});
    }
    // Starts the window program with no check host and not offline: it starts
    // its own service in its default live mode, with `serviceArguments` added
    // to that service's command, and a home and cache folder of the test's own.
    Window StartProgramLive(const std::string& serviceArguments) {
        fs::create_directories(folder_ / "home");
        return Launch(program_,
                      {{"DISPLAY", displayName_},
                       {"QT_QPA_PLATFORM", "xcb"},
                       {"HOME", (folder_ / "home").string()},
                       {"XDG_CACHE_HOME", (folder_ / "cache").string()},
                       {"VORQUEL_CHECKD_ARGS", serviceArguments}},
                      {"VORQUEL_CHECK_HOST", "VORQUEL_OFFLINE"});
    }
    Window Launch(const std::string& program,
                  const std::vector<std::pair<std::string, std::string>>& set,
                  const std::vector<std::string>& unset) {
        EXPECT_TRUE(vorquel_.Start({program}, set, {}, folder_.string(), unset));
        Window window = AwaitWindow(display_, kTitle, Clock::now() + 30s);
        EXPECT_NE(window, 0u) << "no window titled " << kTitle;
        EXPECT_TRUE(server_.Running()) << "Xvfb ended";
        return window;
    }
    // Runs xdotool with the arguments and waits for it.
    void XDoTool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        Child tool;
        ASSERT_TRUE(tool.Start(args, {{"DISPLAY", displayName_}}));
        std::optional<int> status = tool.WaitForExit(Clock::now() + 20s);
        ASSERT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << args[1] << ": " << tool.Report();
    }
    // A real click at a point of the window's client area.
    void ClickAt(Window window, int x, int y) {
        XDoTool({"mousemove", "--sync", "--window", std::to_string(window), std::to_string(x),
                 std::to_string(y), "click", "1"});
    }

    void SearchAbcSaveAndExit(Window window, const std::string& expected);
    void SaveUntil(Window window, const std::string& expected);
    void ExitByTheButton(Window window);

    bool WaitForTopLevels(int count, Clock::time_point deadline) {
        while (ViewableTopLevelCount(display_) != count) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(10ms);  // polling the X server's window tree
        }
        return true;
    }

    std::string program_;
    fs::path folder_;
    Child server_;
    std::string displayName_;
    Display* display_ = nullptr;
    Child vorquel_;
};

// Points inside the controls (client coordinates; there is no window manager, so no frame).
constexpr int kComBox[] = {287 + 6, 27 + 8};
constexpr int kNetBox[] = {351 + 6, 27 + 8};
constexpr int kOrgBox[] = {287 + 6, 50 + 8};
constexpr int kCnBox[] = {351 + 6, 50 + 8};
constexpr int kComCnBox[] = {287 + 6, 73 + 8};
constexpr int kNameBox[] = {284 + 60, 170 + 10};
constexpr int kSearchButton[] = {271 + 33, 208 + 10};
constexpr int kSaveButton[] = {272 + 33, 238 + 10};
constexpr int kExitButton[] = {351 + 33, 238 + 10};

// Ticks .com .net .org, types "abc", searches, saves until the list file holds
// `expected`, then exits by the exit button with exit code 0.
void EndToEnd::SearchAbcSaveAndExit(Window window, const std::string& expected) {
    for (const int* box : {kComBox, kNetBox, kOrgBox})
        ClickAt(window, box[0], box[1]);
    ClickAt(window, kNameBox[0], kNameBox[1]);
    XDoTool({"type", "--delay", "20", "abc"});
    ClickAt(window, kSearchButton[0], kSearchButton[1]);
    SaveUntil(window, expected);
    ExitByTheButton(window);
}

// Saves until the file holds `expected` (a save may come before the answer
// arrived); each save is confirmed by a modal message box, dismissed with Return.
void EndToEnd::SaveUntil(Window window, const std::string& expected) {
    const fs::path list = folder_ / reinterpret_cast<const char*>(u8"列表文件.txt");
    const auto deadline = Clock::now() + 30s;
    std::string saved;
    while (saved != expected && Clock::now() < deadline) {
        fs::remove(list);
        ClickAt(window, kSaveButton[0], kSaveButton[1]);
        ASSERT_TRUE(WaitForTopLevels(2, deadline)) << "no confirmation after saving";
        saved = ReadBytes(list);
        XDoTool({"key", "Return"});
        ASSERT_TRUE(WaitForTopLevels(1, deadline)) << "the confirmation stayed";
    }
    EXPECT_EQ(saved, expected);
}

// Exits by the exit button; the program ends with exit code 0.
void EndToEnd::ExitByTheButton(Window window) {
    ClickAt(window, kExitButton[0], kExitButton[1]);
    std::optional<int> status = vorquel_.WaitForExit(Clock::now() + 15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after 退 出";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(EndToEnd, SearchSaveAndExitWithRealInput) {
    std::ofstream(folder_ / "registry.txt") << "abc.com\n";
    vorquel::checkd::testing::Checkd service({"--registry", (folder_ / "registry.txt").string()});
    ASSERT_TRUE(service.Started());
    Window window = StartProgram(service.Address());
    ASSERT_NE(window, 0u);
    SearchAbcSaveAndExit(window, "abc.org\r\nabc.net\r\n");
}

// An RDAP answer as a registry's server gives it.
vorquel::testing::ScriptedReply RdapAnswer(std::string status, std::string body) {
    vorquel::testing::ScriptedReply reply = vorquel::testing::ScriptedReply::Body(std::move(body));
    reply.status = std::move(status);
    reply.headers = {"Content-Type: application/rdap+json", "Access-Control-Allow-Origin: *"};
    return reply;
}

vorquel::testing::ScriptedReply RdapNotFound() {
    return RdapAnswer(
        "404 Not Found",
        R"({"errorCode":404,"title":"Not Found","description":)"
        R"(["The requested domain was not found."],"rdapConformance":["rdap_level_0"]})");
}

std::vector<std::string> RequestedPaths(const vorquel::testing::ScriptedHttpServer& server) {
    std::vector<std::string> paths;
    for (const std::string& request : server.Requests()) {
        const std::string line = vorquel::testing::RequestLine(request);
        paths.push_back(line.substr(4, line.rfind(' ') - 4));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> QueryLines(const vorquel::testing::ScriptedWhoisServer& server) {
    std::vector<std::string> lines;
    for (const vorquel::testing::ReceivedQuery& q : server.Queries()) {
        lines.push_back(q.raw);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// No check host, not offline: the program starts its service in its default
// live mode, pointed at scripted registries on loopback. Two names, five
// suffixes, a mixed world: names delegated in DNS are taken without a registry
// query, RDAP decides .com .net .org, CNNIC's WHOIS the .cn family; the window
// lists exactly the free domains.
TEST_F(EndToEnd, LiveByDefaultAgainstScriptedRegistriesListsExactlyTheFreeDomains) {
    using vorquel::testing::ScriptedDnsServer;
    using vorquel::testing::ScriptedHttpServer;
    using vorquel::testing::ScriptedWhoisReply;
    using vorquel::testing::ScriptedWhoisServer;
    ScriptedDnsServer com("com"), net("net"), org("org"), cn("cn"), comCn("com.cn");
    com.Delegate("abc.com", {"ns1.abc-hosting.net", "ns2.abc-hosting.net"});
    net.Delegate("xyz.net", {"dns1.registrar-servers.com", "dns2.registrar-servers.com"});
    cn.Delegate("xyz.cn", {"ns1.xyz-dns.cn", "ns2.xyz-dns.cn"});
    ScriptedHttpServer rdapCom(RdapNotFound()), rdapNet(RdapNotFound()), rdapOrg(RdapNotFound());
    // abc.org is the first .org asked (the names are searched one after the other).
    rdapOrg.Push(RdapAnswer(
        "200 OK", R"({"objectClassName":"domain","handle":"D402200000000012345-LROR",)"
                  R"("ldhName":"abc.org","status":["client transfer prohibited"],)"
                  R"("events":[{"eventAction":"registration","eventDate":"1996-07-24T04:00:00Z"}],)"
                  R"("rdapConformance":["rdap_level_0"]})"));
    ScriptedWhoisServer cnnic([](const std::string& query, int) {
        if (query == "abc.com.cn") {
            return ScriptedWhoisReply::Say(
                "Domain Name: abc.com.cn\r\nROID: 20030310s10011s00025491-cn\r\n"
                "Domain Status: ok\r\nRegistrant: ABC Co.\r\nName Server: ns1.abc.com.cn\r\n"
                "Registration Time: 2003-03-10 20:10:05\r\nDNSSEC: unsigned\r\n");
        }
        return ScriptedWhoisReply::Say("No matching record.\r\n");
    });
    // WHOIS of the generic registries: asked only if RDAP could not be reached.
    ScriptedWhoisServer gtldWhois([](const std::string&, int) {
        return ScriptedWhoisReply::Say("No match for domain \"ABC.COM\".\r\n");
    });

    auto dns = [](const char* suffix, const ScriptedDnsServer& server) {
        return std::string("--dns-server ") + suffix +
               "=127.0.0.1:" + std::to_string(server.Port()) + " ";
    };
    const std::string arguments =
        dns(".com", com) + dns(".net", net) + dns(".org", org) + dns(".cn", cn) +
        dns(".com.cn", comCn) + "--rdap-server .com=" + rdapCom.Url("/com/v1/") +
        " --rdap-server .net=" + rdapNet.Url("/net/v1/") +
        " --rdap-server .org=" + rdapOrg.Url("/rdap/") +
        " --whois-server .com=" + gtldWhois.Address() +
        " --whois-server .net=" + gtldWhois.Address() +
        " --whois-server .org=" + gtldWhois.Address() + " --whois-server .cn=" + cnnic.Address() +
        " --whois-server .com.cn=" + cnnic.Address() + " --whois-interval-ms 0" +
        " --rdap-bootstrap " + vorquel::testing::BundledRdapBootstrap();
    Window window = StartProgramLive(arguments);
    ASSERT_NE(window, 0u);

    for (const int* box : {kComBox, kNetBox, kOrgBox, kCnBox, kComCnBox})
        ClickAt(window, box[0], box[1]);
    ClickAt(window, kNameBox[0], kNameBox[1]);
    XDoTool({"type", "--delay", "20", "abc"});
    ClickAt(window, kSearchButton[0], kSearchButton[1]);
    // abc: .com delegated, .net not found by RDAP, .org an RDAP record, .cn not
    // found by CNNIC, .com.cn a CNNIC record.
    SaveUntil(window, "abc.cn\r\nabc.net\r\n");
    ASSERT_FALSE(HasFatalFailure());

    ClickAt(window, kNameBox[0], kNameBox[1]);
    XDoTool({"key", "ctrl+a"});
    XDoTool({"type", "--delay", "20", "xyz"});
    ClickAt(window, kSearchButton[0], kSearchButton[1]);
    // xyz: .net and .cn delegated, the rest not found. A new search starts a
    // new list, the last found on top.
    SaveUntil(window, "xyz.com.cn\r\nxyz.org\r\nxyz.com\r\n");
    ASSERT_FALSE(HasFatalFailure());
    ExitByTheButton(window);

    // The delegated names (abc.com, xyz.net, xyz.cn) reached no registry.
    EXPECT_EQ(RequestedPaths(rdapCom), (std::vector<std::string>{"/com/v1/domain/xyz.com"}));
    EXPECT_EQ(RequestedPaths(rdapNet), (std::vector<std::string>{"/net/v1/domain/abc.net"}));
    EXPECT_EQ(RequestedPaths(rdapOrg),
              (std::vector<std::string>{"/rdap/domain/abc.org", "/rdap/domain/xyz.org"}));
    EXPECT_EQ(QueryLines(cnnic),
              (std::vector<std::string>{"abc.cn\r\n", "abc.com.cn\r\n", "xyz.com.cn\r\n"}));
    EXPECT_EQ(gtldWhois.Connections(), 0);
    EXPECT_GE(com.Questions().size(), 2u);
    // The service started live with RDAP among its sources; pointed at the
    // test's servers, it kept their answers out of the default cache file.
    EXPECT_NE(vorquel_.Stderr().find("live: asking the registries (DNS delegation, RDAP for "),
              std::string::npos)
        << vorquel_.Stderr();
    EXPECT_NE(vorquel_.Stderr().find("; RDAP bootstrap: file " +
                                     vorquel::testing::BundledRdapBootstrap()),
              std::string::npos)
        << vorquel_.Stderr();
    EXPECT_FALSE(fs::exists(folder_ / "cache" / "vorquel"));
}

// No check host: the program starts the bundled service on the sample
// registry, where abc.com and abc.org are taken.
TEST_F(EndToEnd, WithoutACheckHostTheBundledServiceAnswers) {
    Window window = StartProgram("");
    ASSERT_NE(window, 0u);
    SearchAbcSaveAndExit(window, "abc.net\r\n");
    EXPECT_NE(vorquel_.Stderr().find("vorquel: check service on 127.0.0.1:"), std::string::npos)
        << vorquel_.Stderr();
}

// A copy of the program beside a vorquel-checkd that fails at once: one
// message box says so, and the window stays usable and closes normally.
TEST_F(EndToEnd, ABundledServiceThatCannotStartIsToldOnce) {
    const fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(program_, bin / "vorquel");
    std::ofstream(bin / "vorquel-checkd")
        << "#!/bin/sh\necho 'vorquel-checkd: cannot read the registry' >&2\nexit 3\n";
    fs::permissions(bin / "vorquel-checkd", fs::perms::owner_all);

    Window window = StartProgram("", (bin / "vorquel").string());
    ASSERT_NE(window, 0u);
    const auto deadline = Clock::now() + 30s;
    ASSERT_TRUE(WaitForTopLevels(2, deadline)) << "no message about the service";
    XDoTool({"key", "Return"});
    ASSERT_TRUE(WaitForTopLevels(1, deadline)) << "the message stayed";

    const std::string log = vorquel_.Stderr();
    const std::string failure = "vorquel-checkd 启动失败 (退出代码 3)";
    EXPECT_NE(log.find(failure), std::string::npos) << log;
    EXPECT_EQ(log.find(failure), log.rfind(failure)) << "told more than once:\n" << log;

    SendDeleteWindow(display_, window);
    std::optional<int> status = vorquel_.WaitForExit(Clock::now() + 15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end when closed";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(EndToEnd, ClosingWhileACheckWaitsEndsAtOnceWithExitCodeZero) {
    vorquel::testing::ScriptedHttpServer silent(vorquel::testing::ScriptedReply::Idle());
    Window window = StartProgram(silent.HostPort());
    ASSERT_NE(window, 0u);

    ClickAt(window, kNameBox[0], kNameBox[1]);
    XDoTool({"type", "abc"});
    ClickAt(window, kSearchButton[0], kSearchButton[1]);
    ASSERT_TRUE(silent.WaitForRequests(1, 20s)) << "the check never reached the service";

    SendDeleteWindow(display_, window);
    std::optional<int> status = vorquel_.WaitForExit(Clock::now() + 20s);
    ASSERT_TRUE(status.has_value()) << "closing did not end the waiting search";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
