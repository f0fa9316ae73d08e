// Input of any shape in bounded memory: both programs run under an address
// space limit (as `ulimit -v` sets it) and are given a 400 MB line and
// /dev/zero, as name lists and as registry files. Memory that grew with the
// input would end them with std::bad_alloc long before the input ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/check_process.h"

namespace vorquel::cli::testing {
namespace {

using namespace std::chrono_literals;

// Far below what the programs needed before they read a line at a time (a
// 400 MB line took 2.35 GB), well above what a normal run takes.
constexpr rlim_t kAddressSpaceLimit = 1024ull << 20;
constexpr std::size_t kLongLine = 400u << 20;

std::string Program(const char* name) {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    return std::string(dir != nullptr ? dir : "bin") + "/" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One of the programs, started under the limit with its standard input from
// stdinFd and its output in files of the folder.
class LimitedProgram {
  public:
    LimitedProgram(const TempFolder& folder, const std::string& program,
                   std::vector<std::string> args, int stdinFd)
        : outPath_(folder.Path() + "/out"), errPath_(folder.Path() + "/err") {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::string home = "HOME=" + folder.Path();
        std::string cache = "XDG_CACHE_HOME=" + folder.Path() + "/.cache";
        std::vector<char*> envp = {home.data(), cache.data(), nullptr};
        int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
            dup2(stdinFd, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
        close(err);
    }
    ~LimitedProgram() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }
    // The wait status once it ended by the deadline; nullopt while it runs.
    std::optional<int> AwaitEnd(Clock::time_point deadline) {
        while (true) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // A field of /proc/PID/io, as a number (0 when missing).
    unsigned long long Proc(const char* file, const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/" + file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field + ":", 0) == 0) {
                return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
            }
        }
        return 0;
    }
    std::string Out() const { return ReadFile(outPath_); }
    std::string Err() const { return ReadFile(errPath_); }

  private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A pipe whose write end a thread fills with a 400 MB line of `fill` and
// then `rest`, and closes.
class LongLinePipe {
  public:
    LongLinePipe(char fill, std::string rest, std::string first = {}) {
        EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        writer_ = std::thread([this, fill, rest = std::move(rest), first = std::move(first)] {
            std::string block(1 << 20, fill);
            bool ok = WriteAll(first);
            for (std::size_t done = 0; ok && done < kLongLine; done += block.size()) {
                ok = WriteAll(block);
            }
            if (ok) {
                WriteAll(rest);
            }
            close(fds_[1]);
        });
    }
    ~LongLinePipe() {
        close(fds_[0]);  // a reader that stopped early ends the writer (EPIPE)
        writer_.join();
    }
    int ReadEnd() const { return fds_[0]; }

  private:
    bool WriteAll(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fds_[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

class BoundedInput : public ::testing::Test {
  protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    TempFolder folder_;
    std::string registry_ = folder_.Write("registry.txt", "abc.com\n");
    int devNull_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    void TearDown() override { close(devNull_); }
};

// The limit itself lets a normal run through: what fails below fails for the input.
TEST_F(BoundedInput, NormalRunFitsUnderTheLimit) {
    LimitedProgram run(folder_, Program("vorquel-check"),
                       {"--offline", registry_, "--tld", "com,net", "abc"}, devNull_);
    std::optional<int> status = run.AwaitEnd(Clock::now() + 60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Err();
    EXPECT_NE(run.Out().find("abc.net\tfree"), std::string::npos) << run.Out();
}

// A name list whose first line is 400 MB: said once, with its line number,
// skipped; the name after it is checked; exit 2 for the skipped line.
TEST_F(BoundedInput, CheckSkipsA400MegabyteLineOfAList) {
    LongLinePipe input('a', "\r\nabc\n");
    LimitedProgram run(folder_, Program("vorquel-check"), {"--offline", registry_, "--tld", "com"},
                       input.ReadEnd());
    std::optional<int> status = run.AwaitEnd(Clock::now() + 90s);
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << run.Err();
    EXPECT_EQ(WEXITSTATUS(*status), 2) << run.Err();
    EXPECT_NE(run.Err().find("standard input line 1: longer than 253 bytes"), std::string::npos)
        << run.Err();
    EXPECT_EQ(run.Out(), "abc.com\ttaken\toffline\tlisted\n");
}

// /dev/zero never ends: after a gigabyte read (as much as the limit allows
// in all) both ways of giving it still run, having said once that the line
// is too long.
TEST_F(BoundedInput, CheckReadsDevZeroInBoundedMemory) {
    int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    const std::vector<std::pair<std::vector<std::string>, int>> ways = {
        {{"--offline", registry_, "-f", "/dev/zero"}, devNull_},
        {{"--offline", registry_}, zero},
    };
    for (const auto& [args, input] : ways) {
        SCOPED_TRACE(args.back());
        LimitedProgram run(folder_, Program("vorquel-check"), args, input);
        Clock::time_point deadline = Clock::now() + 60s;
        while (run.Proc("io", "rchar") < (1ull << 30) && Clock::now() < deadline &&
               !run.AwaitEnd(Clock::now())) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(run.Proc("io", "rchar"), 1ull << 30) << "ended or stalled: " << run.Err();
        EXPECT_FALSE(run.AwaitEnd(Clock::now()).has_value());
        EXPECT_NE(run.Err().find("line 1: longer than 253 bytes"), std::string::npos) << run.Err();
    }
    close(zero);
}

struct RegistryCase {
    const char* label;
    const char* program;
    bool devZero;  // else a 400 MB comment line, then a domain
};

class RegistryInput : public BoundedInput, public ::testing::WithParamInterface<RegistryCase> {};

// A registry of NUL bytes without end is refused at its first line; a
// registry with a 400 MB comment is read.
TEST_P(RegistryInput, ReadsTheRegistryInBoundedMemory) {
    const RegistryCase& c = GetParam();
    std::optional<LongLinePipe> input;
    if (!c.devZero) {
        input.emplace('c', "\nabc.com\n", "#");
    }
    std::string registry = c.devZero ? "/dev/zero" : "/dev/stdin";
    std::vector<std::string> args = {"--offline", registry};
    bool check = std::string(c.program) == "vorquel-check";
    if (check) {
        args.insert(args.end(), {"--tld", "com", "abc"});
    } else {
        args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    }
    LimitedProgram run(folder_, Program(c.program), args, input ? input->ReadEnd() : devNull_);
    if (c.devZero) {
        std::optional<int> status = run.AwaitEnd(Clock::now() + 30s);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 2);
        EXPECT_NE(run.Err().find("NUL byte at line 1"), std::string::npos) << run.Err();
        return;
    }
    if (check) {
        std::optional<int> status = run.AwaitEnd(Clock::now() + 90s);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << run.Err();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << run.Err();
        EXPECT_EQ(run.Out(), "abc.com\ttaken\toffline\tlisted\n");
        return;
    }
    Clock::time_point deadline = Clock::now() + 90s;
    while (run.Out().find("listening") == std::string::npos && Clock::now() < deadline &&
           !run.AwaitEnd(Clock::now())) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(run.Out().find("listening"), std::string::npos) << run.Err();
}

INSTANTIATE_TEST_SUITE_P(Programs, RegistryInput,
                         ::testing::Values(RegistryCase{"CheckDevZero", "vorquel-check", true},
                                           RegistryCase{"CheckLongComment", "vorquel-check", false},
                                           RegistryCase{"CheckdDevZero", "vorquel-checkd", true},
                                           RegistryCase{"CheckdLongComment", "vorquel-checkd",
                                                        false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vorquel::cli::testing
