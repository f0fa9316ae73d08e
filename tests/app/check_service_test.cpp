// The check service the window program starts for itself: the command it
// runs, starting and stopping it, the reasons it gives when it cannot, the
// window's search against it, and the service ending with a killed window program.
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "app/check_service.h"
#include "app/next_answers.h"
#include "runtime/gbk.h"
#include "tests/app/watched_program.h"
#include "tests/service/checkd_process.h"
#include "window_fixture.h"

namespace vorquel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets (or with nullptr unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    // Saves the old value, when there is one, before changing it, so the destructor can put it
    // back. name must outlive the object, and the tests pass string literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    // Empty when the variable was unset, so the destructor unsets it again.
    std::optional<std::string> old_;
};

// Asks the service over HTTP about abc under .com, .net and .org, and gives the reply body.
std::string PostAbc(const std::string& address) {
    return checkd::testing::Post("http://" + address + "/whois/mcheck.net",
                                 "query=abc&com=.com&net=.net&org=.org")
        .body;
}

TEST(BundledServiceCommand, ListensOnAFreeLoopbackPortOfflineOnlyWhenAsked) {
    // The cache home is fixed to a path that none of the expected argument lists contain: the
    // command leaves the cache to the service.
    ScopedEnv cache("XDG_CACHE_HOME", "/var/cache-of-test");
    // Extra arguments are unset so only the defaults appear.
    ScopedEnv more("VORQUEL_CHECKD_ARGS", nullptr);
    struct Case {
        const char* offline;
        std::vector<std::string> tail;  // the arguments after --listen 127.0.0.1:0
    };
    // VORQUEL_BIN_DIR must be set by the test environment; lexically_normal drops the .. so the
    // string equals the path the command gives.
    const std::string sample = (fs::path(std::getenv("VORQUEL_BIN_DIR")) / ".." / "share" /
                                "vorquel" / "sample-registry.txt")
                                   .lexically_normal()
                                   .string();
    const std::vector<std::string> live = {"--live"};  // the service's own default cache
    // Unset, "0" and "" stay live; "1" and "yes" switch to the sample registry.
    const Case cases[] = {
        {nullptr, live},
        {"0", live},
        {"", live},
        {"1", {"--registry", sample}},
        {"yes", {"--registry", sample}},
    };
    for (const Case& c : cases) {
        ScopedEnv offline("VORQUEL_OFFLINE", c.offline);
        const CheckServiceCommand command = BundledServiceCommand();
        EXPECT_EQ(command.program.filename(), "vorquel-checkd");
        EXPECT_EQ(access(command.program.c_str(), X_OK), 0) << command.program;
        std::vector<std::string> expected = {"--listen", "127.0.0.1:0"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(command.arguments, expected) << (c.offline ? c.offline : "(unset)");
    }
    // The registry the offline command names is a real file.
    EXPECT_TRUE(fs::is_regular_file(sample)) << sample;
}

// VORQUEL_CHECKD_ARGS adds words after the defaults, split on blanks and
// never read by a shell: what looks like shell syntax arrives as plain words.
TEST(BundledServiceCommand, MoreArgumentsFollowTheDefaultsAsPlainWords) {
    ScopedEnv cache("XDG_CACHE_HOME", "/var/cache-of-test");
    ScopedEnv offline("VORQUEL_OFFLINE", nullptr);
    struct Case {
        const char* more;
        std::vector<std::string> words;
    };
    // Blanks include tabs and newlines, and a run of them splits once; quotes do not group, so 'a
    // b' gives two words, and $( and backquotes stay literal.
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {" \t ", {}},
        {"--no-dns", {"--no-dns"}},
        {"  --rdap-server\t.com=http://127.0.0.1:8/com/ \n--no-whois-fallback ",
         {"--rdap-server", ".com=http://127.0.0.1:8/com/", "--no-whois-fallback"}},
        {"--cache $(touch /tmp/x);`id` 'a b'", {"--cache", "$(touch", "/tmp/x);`id`", "'a", "b'"}},
    };
    for (const Case& c : cases) {
        ScopedEnv more("VORQUEL_CHECKD_ARGS", c.more);
        const CheckServiceCommand command = BundledServiceCommand();
        std::vector<std::string> expected = {"--listen", "127.0.0.1:0", "--live"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(command.arguments, expected) << (c.more ? c.more : "(unset)");
    }
}

TEST(CheckServiceProcess, ServesUntilItGoesAway) {
    // Offline, the service answers from the sample registry.
    ScopedEnv offline("VORQUEL_OFFLINE", "1");
    std::string error;
    pid_t pid = -1;
    {
        std::optional<CheckServiceProcess> service =
            CheckServiceProcess::Start(BundledServiceCommand(), 20s, &error);
        ASSERT_TRUE(service.has_value()) << error;
        // The address must be on loopback, with whatever port the service chose.
        EXPECT_EQ(service->Address().rfind("127.0.0.1:", 0), 0u) << service->Address();
        pid = service->Pid();
        // The sample registry holds abc.com and abc.org.
        const std::string page = PostAbc(service->Address());
        EXPECT_NE(page.find("abc.net=>"), std::string::npos) << page;
        EXPECT_EQ(page.find("abc.com=>"), std::string::npos) << page;

        // Moving hands the process over; it still serves.
        CheckServiceProcess moved = std::move(*service);
        // Resetting the moved-from optional runs its destructor, which must not stop the process
        // the moved value now holds.
        service.reset();
        EXPECT_EQ(moved.Pid(), pid);
        EXPECT_NE(PostAbc(moved.Address()).find("abc.net=>"), std::string::npos);
    }
    // Stopped and reaped: the pid names no process of ours any more.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(CheckServiceProcess, GivesTheReasonWhenTheServiceDoesNotServe) {
    // A folder per test process, so concurrent runs do not share scripts.
    const fs::path folder =
        fs::temp_directory_path() / ("vorquel-service-" + std::to_string(getpid()));
    fs::create_directories(folder);
    auto script = [&](const char* name, const char* body) {
        const fs::path path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // owner_all gives the owner execute permission, so each script runs through its #!/bin/sh
        // line.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    const fs::path checkd = BundledServiceCommand().program;
    struct Case {
        CheckServiceCommand command;
        std::string reason;
    };
    // One case per reason: no program named, a program not found, the real service exiting with
    // code 2 on a registry file never made, a script killing itself with signal 9, one printing a
    // line that is not an address, and one staying silent past the limit.
    const Case cases[] = {
        {{"", {}}, "找不到检测服务程序 vorquel-checkd"},
        {{folder / "missing", {}}, "找不到检测服务程序 " + (folder / "missing").string()},
        {{checkd, {"--listen", "127.0.0.1:0", "--registry", (folder / "none.txt").string()}},
         "检测服务程序 vorquel-checkd 启动失败 (退出代码 2)"},
        {{script("killed", "kill -9 $$"), {}}, "检测服务程序 killed 启动失败 (被信号 9 终止)"},
        {{script("chatty", "echo 'serving soon'; exec sleep 60"), {}},
         "检测服务程序 chatty 没有报告服务地址"},
        {{script("silent", "exec sleep 60"), {}}, "检测服务程序 silent 在 1 秒内没有开始服务"},
    };
    // exec makes sleep the very process Start launched; with a 1s limit the last two scripts time
    // out and Start has to end them itself.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(CheckServiceProcess::Start(c.command, 1s, &error).has_value());
        EXPECT_EQ(error, c.reason);
        // Nothing is left behind: every child was reaped.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.reason;
        // waitpid on any child with WNOHANG gives -1 and ECHILD only when no child exists at all,
        // the sleeping scripts included.
        EXPECT_EQ(errno, ECHILD);
    }
    // Removed only after every case, since the scripts run from this folder.
    fs::remove_all(folder);
}

class BundledServiceWindowTest : public WindowTest {
  protected:
    void Click(const char* control) {
        QWidget* w = Control(control);
        ASSERT_NE(w, nullptr) << control;
        // The click lands 4 pixels from the left edge, halfway down the control.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, w->height() / 2));
    }
    QStringList Rows() {
        // The first column of each top-level row, in order.
        QStringList rows;
        auto* list = Control<QTreeWidget>("超级列表框1");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0);
        return rows;
    }
};

TEST_F(BundledServiceWindowTest, WithoutACheckHostTheWindowSearchesTheBundledService) {
    // With no check host set, StartBundledServiceIfNeeded has to start the service and publish its
    // address in VORQUEL_CHECK_HOST for the window.
    ScopedEnv host("VORQUEL_CHECK_HOST", nullptr);
    ScopedEnv offline("VORQUEL_OFFLINE", "1");
    BundledService bundled = StartBundledServiceIfNeeded();
    ASSERT_TRUE(bundled.process.has_value()) << bundled.failure;
    EXPECT_TRUE(bundled.failure.empty());
    ASSERT_NE(std::getenv("VORQUEL_CHECK_HOST"), nullptr);
    EXPECT_EQ(std::string(std::getenv("VORQUEL_CHECK_HOST")), bundled.process->Address());

    Click("com选择框");
    Click("net选择框");
    Click("org选择框");
    Control<QLineEdit>("编辑框2")->setText("abc");
    Click("按钮1");
    // The sample registry holds abc.com and abc.org, so abc.net is the one free name and the only
    // row.
    EXPECT_EQ(Rows(), QStringList{"abc.net"});
}

TEST_F(BundledServiceWindowTest, AConfiguredCheckHostWins) {
    // A set host, whatever it points to, keeps the service from starting, and the variable stays
    // as given.
    ScopedEnv host("VORQUEL_CHECK_HOST", "127.0.0.1:9");
    BundledService bundled = StartBundledServiceIfNeeded();
    EXPECT_FALSE(bundled.process.has_value());
    EXPECT_TRUE(bundled.failure.empty());
    EXPECT_EQ(std::string(std::getenv("VORQUEL_CHECK_HOST")), "127.0.0.1:9");
}

TEST_F(BundledServiceWindowTest, AFailureIsToldInOneMessageBox) {
    // Two dismissals are queued: a second message box would take the second one and show up in
    // TakeMessages, so a count of one proves a single box.
    NextAnswers::QueueMessageDismissal();
    NextAnswers::QueueMessageDismissal();  // a second message would be taken, not shown
    ReportServiceFailure(Window(), "找不到检测服务程序 vorquel-checkd");
    const std::vector<AnsweredMessage> messages = NextAnswers::TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The reason gets a second sentence added, saying the search will find no domain names.
    EXPECT_EQ(messages[0].text,
              QString::fromUtf8("找不到检测服务程序 vorquel-checkd。搜索将找不到任何域名。"));
    EXPECT_TRUE(messages[0].modal);
}

// The window program's children, from the kernel's list for its main thread.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    // The children file lists only the children of that one thread, here the main thread, whose id
    // equals the pid.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; in >> child;) {
        children.push_back(child);
    }
    return children;
}

// The real program, offscreen, with no check host: it serves a check through
// its own service, and that service ends when the program is ended by a signal
// it cannot clean up after.
class KilledWindowProgram : public ::testing::TestWithParam<int> {};

TEST_P(KilledWindowProgram, TakesItsServiceAlong) {
    // Orphans of this test's children come to it, so the service can be reaped here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testing::WatchedProgram window;
    // VORQUEL_CHECK_HOST is named apart from the variables set, so the program runs without a
    // check host and starts its own service.
    ASSERT_TRUE(window.Start({std::string(std::getenv("VORQUEL_BIN_DIR")) + "/vorquel"},
                             {{"VORQUEL_OFFLINE", "1"}, {"QT_QPA_PLATFORM", "offscreen"}},
                             {"VORQUEL_CHECK_HOST"}));
    // The program announces its service on a line starting with this text, and the rest of that
    // line is the address posted to below.
    const std::optional<std::string> address =
        window.AwaitLine("vorquel: check service on ", Clock::now() + 60s);
    ASSERT_TRUE(address.has_value()) << "the program did not report its service:\n" << window.Log();
    EXPECT_NE(PostAbc(*address).find("abc.net=>"), std::string::npos);
    const std::vector<pid_t> children = ChildrenOf(window.Pid());
    // Exactly one child, the service, so the pid taken below is unambiguous.
    ASSERT_EQ(children.size(), 1u);
    const pid_t service = children[0];

    const std::optional<int> status = window.SignalAndWait(GetParam(), Clock::now() + 30s);
    ASSERT_TRUE(status.has_value());
    // The program must die of the signal rather than exit; SIGKILL cannot be handled at all, so
    // the service has to end without the program's help.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam()) << "status " << *status;

    EXPECT_TRUE(testing::AwaitProcessEnd(service, Clock::now() + 30s))
        << "the service outlived the program";
    // The subreaper flag made this test the service's parent; if it is still unreaped it is killed
    // and waited for, so no process survives the test.
    if (waitpid(service, nullptr, WNOHANG) != service) {
        kill(service, SIGKILL);
        waitpid(service, nullptr, 0);
    }
    // Turned off again so later tests are not subreapers.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(Signal, KilledWindowProgram, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names the instances after the signal rather than its number.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGKILL");
                         });

}  // namespace
}  // namespace vorquel
