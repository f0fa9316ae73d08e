// A program run by a test with its stderr read through a pipe, so that the
// test can wait for a line it prints (with a deadline) and show all it said.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorquel::testing {

class WatchedProgram {
  public:
    using Clock = std::chrono::steady_clock;

    WatchedProgram() = default;
    WatchedProgram(const WatchedProgram&) = delete;
    WatchedProgram& operator=(const WatchedProgram&) = delete;
    ~WatchedProgram();  // SIGKILL and reap if still running

    // Starts argv (argv[0] a path) with this environment changed: the names in
    // `unset` removed, then `set` (name, value) added. False when it could not fork.
    bool Start(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& set,
               const std::vector<std::string>& unset = {});

    // The rest of the first whole line on stderr that starts with `prefix`;
    // nothing when stderr ended or the deadline passed first.
    std::optional<std::string> AwaitLine(const std::string& prefix, Clock::time_point deadline);

    // Sends the signal and reaps the process: its wait status, or nothing when
    // it had not ended by the deadline (then it is killed).
    std::optional<int> SignalAndWait(int signal, Clock::time_point deadline);

    pid_t Pid() const { return pid_; }
    // What it wrote to stderr so far (as read by AwaitLine).
    const std::string& Log() const { return log_; }

  private:
    pid_t pid_ = -1;
    int stderr_ = -1;  // kept open while it runs: a closed pipe would end it with SIGPIPE
    std::string log_;
};

// Waits, up to the deadline, for a process (a child or not) to end; true when it did.
bool AwaitProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline);

}  // namespace vorquel::testing
