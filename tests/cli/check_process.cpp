/*
 * Starts vorquel-check as a child process for a test, with its standard streams on pipes or on a
 * pseudo-terminal, and collects what it writes and how it ended. The CheckProcess constructor
 * forks and wires the descriptors. Pump is the single read step that AwaitLines, AwaitError and
 * Finish loop on: it appends to out_ or err_ and closes a descriptor once its stream ends. Finish
 * comes last: it drains both streams, then reaps the child or kills it at the deadline. The
 * child's HOME is the object's own TempFolder, removed with it.
 */
#include "tests/cli/check_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/loopback_guard.h"

namespace vorquel::cli::testing {
namespace {

// Runs only in the forked child, before exec, so the test process's environment is untouched.
// Entries from env are set last, so they override HOME or XDG_CACHE_HOME, as a test that gives its
// own XDG_CACHE_HOME relies on.
void SetEnvironment(const std::string& home,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    unsetenv("NO_COLOR");
    for (const auto& [name, value] : env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

// The argv pointers borrow from path and args, which live on because execv either replaces the
// process or returns; _exit then skips the atexit handlers and stdio flushes the child inherited
// from the test.
[[noreturn]] void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string path = CheckPath();
    argv.push_back(path.data());
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
}

}  // namespace

// Without VORQUEL_BIN_DIR the relative "bin" is used, so the path depends on the working
// directory.
std::string CheckPath() {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    return std::string(dir != nullptr ? dir : "bin") + "/vorquel-check";
}

std::string SampleRegistryPath() {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    return std::string(dir != nullptr ? dir : "bin") + "/../share/vorquel/sample-registry.txt";
}

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vorquel-check-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
    std::string path = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

CheckProcess::CheckProcess(const CheckSetup& setup) {
    const std::vector<std::string> args = vorquel::testing::WithoutUnnamedLayers(setup.args);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!setup.terminal) {
        // O_CLOEXEC keeps the unused pipe ends out of the exec'd program; dup2 clears that flag on
        // the copies, so only descriptors 0, 1 and 2 stay open. On failure pid_ stays -1 and
        // Started is false.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(err[1], STDERR_FILENO);
            switch (setup.output) {
                case CheckSetup::Output::Pipe:
                    dup2(out[1], STDOUT_FILENO);
                    break;
                case CheckSetup::Output::DevFull:
                    dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
                    break;
                case CheckSetup::Output::Closed:
                    // With descriptor 1 closed, the child's writes to standard output fail with
                    // EBADF.
                    close(STDOUT_FILENO);
                    break;
            }
            SetEnvironment(home_.Path(), setup.env);
            Exec(args);
        }
        // The parent drops the child's ends; while it held a write end, its reads would never see
        // end of file.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        // Small inputs fit the pipe; a test's lists are small.
        std::size_t done = 0;
        while (done < setup.input.size()) {
            ssize_t n = write(in[1], setup.input.data() + done, setup.input.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (setup.keepInputOpen) {
            inFd_ = in[1];
        } else {
            close(in[1]);
        }
        outFd_ = out[0];
        errFd_ = err[0];
        return;
    }
    // In terminal mode only the error pipe is made; standard input and output share the terminal,
    // and setup.input is not written.
    if (setup.errorToPipe && pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    winsize size{};
    size.ws_row = setup.rows;
    size.ws_col = 120;
    int master = -1;
    // forkpty gives the child the terminal's slave side as 0, 1 and 2; the master is what the
    // parent reads.
    pid_ = forkpty(&master, nullptr, nullptr, &size);
    if (pid_ == 0) {
        if (setup.errorToPipe) {
            dup2(err[1], STDERR_FILENO);
        }
        SetEnvironment(home_.Path(), setup.env);
        Exec(args);
    }
    if (setup.errorToPipe) {
        close(err[1]);
        errFd_ = err[0];
    }
    outFd_ = master;
}

CheckProcess::~CheckProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_, inFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Returns false when no stream is open or poll times out or fails. The remaining time is clamped
// at 0 so a past deadline polls once instead of passing a negative, endless timeout.
bool CheckProcess::Pump(Clock::time_point deadline) {
    pollfd fds[2];
    int count = 0;
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int ready = poll(fds, count, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready <= 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // An interrupted read leaves the descriptor open; the next Pump polls it again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        bool isOut = fds[i].fd == outFd_;
        if (n <= 0) {  // the end (a terminal whose last user left says EIO)
            close(fds[i].fd);
            (isOut ? outFd_ : errFd_) = -1;
            continue;
        }
        (isOut ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool CheckProcess::AwaitLines(std::size_t n, Clock::time_point deadline) {
    auto lines = [&] {
        return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n'));
    };
    // The newlines are counted over all of out_, so n counts every line since the start. The last
    // check after a timeout still counts lines from the final read.
    while (lines() < n) {
        if (Clock::now() >= deadline || !Pump(deadline)) {
            return lines() >= n;
        }
    }
    return true;
}

bool CheckProcess::AwaitError(const std::string& text, Clock::time_point deadline) {
    while (err_.find(text) == std::string::npos) {
        if (Clock::now() >= deadline || !Pump(deadline)) {
            return err_.find(text) != std::string::npos;
        }
    }
    return true;
}

void CheckProcess::CloseInput() {
    if (inFd_ >= 0) {
        close(inFd_);
        inFd_ = -1;
    }
}

void CheckProcess::CloseOutput() {
    if (outFd_ >= 0) {
        // With its only reader gone, the child's next write to standard output gets EPIPE or
        // SIGPIPE.
        close(outFd_);
        outFd_ = -1;
    }
}

void CheckProcess::Signal(int signal) {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

CheckExit CheckProcess::Finish(Clock::time_point deadline) {
    CheckExit result;
    // Drains until both streams have ended; their end usually means the child is exiting.
    while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < deadline) {
        Pump(deadline);
    }
    if (pid_ > 0) {
        int status = 0;
        pid_t done = 0;
        // The streams are closed; the process is ending: wait for its end
        // through a pidfd, bounded by the deadline.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd end{pidfd, POLLIN, 0};
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Returns at exit or at the deadline; the result is ignored because the WNOHANG wait
            // below decides. If pidfd_open fails there is no wait, and a child still running is
            // killed.
            poll(&end, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            close(pidfd);
        }
        done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal leaves exited false and code -1, so a test expecting 130
            // needs the program to exit with that code itself.
            result.exited = WIFEXITED(status);
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Cleared so the destructor does not signal a pid that has been reaped.
        pid_ = -1;
    }
    result.out = out_;
    result.err = err_;
    return result;
}

CheckExit RunCheck(const CheckSetup& setup, std::chrono::milliseconds deadline) {
    CheckProcess process(setup);
    if (!process.Started()) {
        // A default CheckExit: exited false, code -1, no output.
        return {};
    }
    return process.Finish(Clock::now() + deadline);
}

}  // namespace vorquel::cli::testing
