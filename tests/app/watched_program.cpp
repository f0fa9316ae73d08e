/*
 * Runs a program as a child with an edited environment and its stderr on a pipe, so a test can
 * scan that output for a prefixed line before a deadline, then signal the child and reap it. Start
 * must come first: it sets the pid and the read end that AwaitLine polls and the destructor
 * closes. SignalAndWait and the destructor both kill and reap; SignalAndWait sets the pid to -1 so
 * the destructor skips it. AwaitProcessEnd waits through a pidfd, so it works for any process.
 */
#include "tests/app/watched_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

extern char** environ;

namespace vorquel::testing {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at zero so a passed deadline makes poll return at once instead of getting a negative
    // timeout, which means wait forever; 30 ms past gives 0.
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace

WatchedProgram::~WatchedProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) {
        close(stderr_);
    }
}

bool WatchedProgram::Start(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& set,
                           const std::vector<std::string>& unset) {
    // Everything the child needs is made before fork: after it, only plain system calls.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // A name in either list drops the inherited entry, so a name in `set` appears once, with
        // its new value.
        const bool changed =
            std::find(unset.begin(), unset.end(), name) != unset.end() ||
            std::any_of(set.begin(), set.end(), [&](const auto& nv) { return nv.first == name; });
        if (!changed) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : set) {
        env.push_back(name + "=" + value);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child at exec; the dup2 copy on fd 2 lacks the flag
    // and stays.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve failed.
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child's copy is gone.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    stderr_ = fds[0];
    return true;
}

std::optional<std::string> WatchedProgram::AwaitLine(const std::string& prefix,
                                                     Clock::time_point deadline) {
    for (;;) {
        // The whole log is rescanned on each pass, so a later call with the same prefix finds the
        // same line again.
        std::istringstream lines(log_);
        for (std::string line; std::getline(lines, line);) {
            // The eof check skips a last piece with no newline yet, which may still be growing.
            if (line.rfind(prefix, 0) == 0 && !lines.eof()) {
                return line.substr(prefix.size());
            }
        }
        pollfd p{stderr_, POLLIN, 0};
        if (stderr_ < 0 || poll(&p, 1, MillisecondsLeft(deadline)) <= 0) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t n = read(stderr_, buffer, sizeof buffer);
        if (n <= 0) {
            return std::nullopt;
        }
        log_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<int> WatchedProgram::SignalAndWait(int signal, Clock::time_point deadline) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    kill(pid_, signal);
    const bool ended = AwaitProcessEnd(pid_, deadline);
    if (!ended) {
        kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Reset so the destructor does not kill or reap it again.
    pid_ = -1;
    return ended ? std::optional<int>(status) : std::nullopt;
}

bool AwaitProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // A pidfd becomes readable when the process exits, child or not.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return errno == ESRCH;  // already gone and reaped
    }
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, MillisecondsLeft(deadline));
    } while (n < 0 && errno == EINTR);
    close(pidfd);
    return n > 0;
}

}  // namespace vorquel::testing
