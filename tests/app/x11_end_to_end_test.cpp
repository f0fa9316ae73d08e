// The real programs end to end on a private X server: vorquel-checkd serves a
// registry, build/bin/vorquel is driven with real input events (xdotool) to
// tick, type, search, save and exit, against a service of its own or the one
// it starts itself; a bundled service that cannot start is told in one message
// box; and a window closed while its check waits for a silent service still
// ends at once with exit code 0.
#include <gtest/gtest.h>

#include "tests/app/x11_session.h"
#include "tests/service/checkd_process.h"
#include "tests/support/scripted_http_server.h"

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
        display_ = XOpenDisplay(displayName_.c_str());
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
        EXPECT_TRUE(vorquel_.Start({program.empty() ? program_ : program}, set, {},
                                   folder_.string(), {"VORQUEL_CHECK_HOST"}));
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

    // Save until the file holds the search's answer (a save may come before the answer
    // arrived); each save is confirmed by a modal message box, dismissed with Return.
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
