// What vorquel-check does when its results cannot be written: a full disk, a
// closed standard output. A script must be able to tell that from a run that
// went well: exit status 3, and a message that says why. (A reader that went
// away is in cli_live_test: there the registry's side shows that it stops.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/check_process.h"

namespace vorquel::cli::testing {
namespace {

enum class Stdout { DevFull, Closed };

struct OutputCase {
    const char* name;
    Stdout out;
    bool help;  // --help instead of a check
};

std::string Describe(const ::testing::TestParamInfo<OutputCase>& info) {
    return info.param.name;
}

struct Ended {
    bool exited = false;
    int code = -1;
    std::string err;
};

// Runs vorquel-check with standard output as the case says and standard
// error in a file, killing it at the deadline.
Ended RunWithOutput(const OutputCase& c, const std::vector<std::string>& args,
                    const TempFolder& folder) {
    const std::string errPath = folder.Path() + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        switch (c.out) {
            case Stdout::DevFull:
                dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
                break;
            case Stdout::Closed:
                close(STDOUT_FILENO);
                break;
        }
        setenv("HOME", folder.Path().c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/.cache").c_str(), 1);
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
    Ended ended;
    int status = 0;
    // Waits for the end through a pidfd, bounded by a deadline.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd end{pidfd, POLLIN, 0};
        poll(&end, 1, 60'000);
        close(pidfd);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
        ended.exited = WIFEXITED(status);
        ended.code = ended.exited ? WEXITSTATUS(status) : -1;
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::ifstream errFile(errPath);
    std::stringstream text;
    text << errFile.rdbuf();
    ended.err = text.str();
    return ended;
}

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, EndsWithExitStatusThreeAndSaysWhy) {
    const OutputCase& c = GetParam();
    TempFolder folder;
    std::vector<std::string> args;
    if (c.help) {
        args = {"--help"};
    } else {
        args = {"--offline", SampleRegistryPath(), "--format", "text", "example", "vorquel"};
    }
    Ended ended = RunWithOutput(c, args, folder);
    ASSERT_TRUE(ended.exited) << "still running or killed; stderr: " << ended.err;
    EXPECT_EQ(ended.code, 3) << ended.err;
    EXPECT_NE(ended.err.find("vorquel-check:"), std::string::npos) << "says why: " << ended.err;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFailure,
                         ::testing::Values(OutputCase{"DiskFull", Stdout::DevFull, false},
                                           OutputCase{"StdoutClosed", Stdout::Closed, false},
                                           OutputCase{"HelpDiskFull", Stdout::DevFull, true},
                                           OutputCase{"HelpStdoutClosed", Stdout::Closed, true}),
                         Describe);

}  // namespace
}  // namespace vorquel::cli::testing
