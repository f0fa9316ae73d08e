#include "app/check_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/main_window.h"
#include "runtime/data_files.h"
#include "runtime/gbk.h"

namespace vorquel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServiceName = "vorquel-checkd";
constexpr const char* kMoreArgumentsVariable = "VORQUEL_CHECKD_ARGS";
constexpr const char* kListeningPrefix = "listening on ";
// How long a service that was asked to stop may take before it is killed.
constexpr std::chrono::seconds kStopGrace{5};
// How long start-up waits for the service to serve.
constexpr std::chrono::seconds kStartPatience{20};

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Waits until the process ends or the deadline passes; true when it ended.
// A pidfd turns the process's end into something poll can wait for.
bool AwaitExit(pid_t pid, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return false;
    }
    bool ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{pidfd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n > 0) {
            ended = true;
            break;
        }
        if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pidfd);
    return ended;
}

// "exit code 2" or "signal 9", for a status from waitpid.
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) {
        return "退出代码 " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "被信号 " + std::to_string(WTERMSIG(status)) + " 终止";
    }
    return "状态 " + std::to_string(status);
}

}  // namespace

CheckServiceCommand BundledServiceCommand() {
    CheckServiceCommand command;
    command.program = FindProgram(kServiceName);
    command.arguments = {"--listen", "127.0.0.1:0"};
    if (IsSet("VORQUEL_OFFLINE")) {
        command.arguments.push_back("--registry");
        command.arguments.push_back(FindDataFile("sample-registry.txt").string());
    } else {
        // The service picks its default cache file itself: it makes the
        // folder private to the user, and leaves that file alone when
        // VORQUEL_CHECKD_ARGS points it at other servers.
        command.arguments.push_back("--live");
    }
    // More options for the service (its endpoints, for a test world or a local
    // mirror), as words split on blanks. They go into the argument list as they
    // are; no shell ever sees them.
    if (const char* more = std::getenv(kMoreArgumentsVariable); more != nullptr) {
        const std::string_view text = more;
        constexpr std::string_view kBlanks = " \t\n";
        for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;) {
            const std::size_t end = text.find_first_of(kBlanks, at);
            command.arguments.emplace_back(text.substr(at, end - at));
            at = text.find_first_not_of(kBlanks, end);
        }
    }
    return command;
}

std::optional<CheckServiceProcess> CheckServiceProcess::Start(const CheckServiceCommand& command,
                                                              std::chrono::milliseconds patience,
                                                              std::string* error) {
    const std::string name =
        command.program.empty() ? std::string(kServiceName) : command.program.filename().string();
    if (command.program.empty() || access(command.program.c_str(), X_OK) != 0) {
        *error =
            "找不到检测服务程序 " + (command.program.empty() ? name : command.program.string());
        return std::nullopt;
    }
    // Everything the child needs is prepared before fork: between fork and exec
    // the child of a threaded process may only make plain system calls.
    const std::string program = command.program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : command.arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "无法启动检测服务程序 " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "无法启动检测服务程序 " + name + ": " + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // The kernel sends SIGTERM when the thread that forked ends, the
        // program's main thread; a parent that ended before this line was
        // already gone, which getppid tells.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        dup2(fds[1], STDOUT_FILENO);  // dup2 clears close-on-exec on the copy
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);

    // Read up to the first line: "listening on HOST:PORT".
    const auto deadline = Clock::now() + patience;
    std::string text;
    bool ended = false;
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ended = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string line = text.substr(0, text.find('\n'));
    if (text.find('\n') != std::string::npos && line.rfind(kListeningPrefix, 0) == 0) {
        return CheckServiceProcess(pid, fds[0], line.substr(std::strlen(kListeningPrefix)));
    }

    close(fds[0]);
    int status = 0;
    if (ended && AwaitExit(pid, Clock::now() + kStopGrace) && waitpid(pid, &status, 0) == pid) {
        *error = "检测服务程序 " + name + " 启动失败 (" + DescribeStatus(status) + ")";
        return std::nullopt;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    *error = ended || !line.empty()
                 ? "检测服务程序 " + name + " 没有报告服务地址"
                 : "检测服务程序 " + name + " 在 " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                       " 秒内没有开始服务";
    return std::nullopt;
}

CheckServiceProcess::CheckServiceProcess(pid_t pid, int output, std::string address)
    : pid_(pid), output_(output), address_(std::move(address)) {}

CheckServiceProcess::CheckServiceProcess(CheckServiceProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      address_(std::move(other.address_)) {}

CheckServiceProcess& CheckServiceProcess::operator=(CheckServiceProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = std::exchange(other.pid_, -1);
        output_ = std::exchange(other.output_, -1);
        address_ = std::move(other.address_);
    }
    return *this;
}

CheckServiceProcess::~CheckServiceProcess() {
    Stop();
}

void CheckServiceProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!AwaitExit(pid_, Clock::now() + kStopGrace)) {
            kill(pid_, SIGKILL);
        }
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (output_ >= 0) {
        close(output_);
        output_ = -1;
    }
}

BundledService StartBundledServiceIfNeeded() {
    BundledService bundled;
    if (const char* host = std::getenv("VORQUEL_CHECK_HOST"); host != nullptr && *host != '\0') {
        return bundled;
    }
    bundled.process =
        CheckServiceProcess::Start(BundledServiceCommand(), kStartPatience, &bundled.failure);
    if (bundled.process) {
        setenv("VORQUEL_CHECK_HOST", bundled.process->Address().c_str(), 1);
        std::fprintf(stderr, "vorquel: check service on %s\n", bundled.process->Address().c_str());
    } else {
        std::fprintf(stderr, "vorquel: %s\n", bundled.failure.c_str());
    }
    return bundled;
}

void ReportServiceFailure(MainWindow& window, const std::string& failure) {
    window.ShowMessage(Utf8ToGbk(failure + "。搜索将找不到任何域名。"), 0);
}

}  // namespace vorquel
