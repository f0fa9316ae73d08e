// Names from patterns and lists of any length, measured:
//   (a) the generator alone: {L}{L}{L}{L}{L} (11,881,376 names) walked and
//       counted, with and without the name rule each name is checked against;
//   (b) vorquel-check end to end on the bundled sample registry (--offline),
//       1,000,000 domains: generated (--gen 'x{D}{D}{D}{D}{D}{D}' --tld com),
//       the same list from a file (-f) and from standard input (a pipe);
//   (c) with --lines N (e.g. 10000000), a list of N lines on standard input,
//       for the resident memory of a very long list.
// Each run's wall time, domains per second and peak resident memory (the
// child's maximum RSS) are printed beside the goal.
//
//   gen_bench [--skip-runs] [--lines N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "availability/names/name_pattern.h"
#include "bench/bench_arguments.h"
#include "runtime/data_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorquel::availability::NameGenerator;
using vorquel::availability::NamePattern;

constexpr double kGenerationGoal = 10e6;  // names per second
constexpr double kRunGoal = 200e3;        // domains per second
constexpr double kMemoryGoalMb = 200;     // peak resident memory

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void Generation() {
    std::optional<NamePattern> pattern = NamePattern::Parse("{L}{L}{L}{L}{L}", nullptr);
    for (bool raw : {true, false}) {
        NameGenerator generator(*pattern);
        std::uint64_t n = 0;
        auto start = Clock::now();
        while ((raw ? generator.NextRaw() : generator.Next()) != nullptr) {
            ++n;
        }
        double s = Seconds(Clock::now() - start);
        std::printf(
            "generation %-28s %10llu names in %6.2f s: %6.1f million/s (goal >= %.0f million/s)\n",
            raw ? "{L}x5, names alone" : "{L}x5, each checked valid",
            static_cast<unsigned long long>(n), s, n / s / 1e6, kGenerationGoal / 1e6);
    }
}

struct RunFigures {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Runs vorquel-check with standard output to /dev/null and standard input
// from the file given (or /dev/null).
RunFigures Run(const std::vector<std::string>& args, const std::string& input) {
    RunFigures f;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        return f;
    }
    f.seconds = Seconds(Clock::now() - start);
    f.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

void Report(const char* what, std::uint64_t domains, const RunFigures& f) {
    if (!f.ok) {
        std::printf("%-34s FAILED\n", what);
        return;
    }
    std::printf(
        "%-34s %9llu domains in %6.2f s: %8.0f domains/s (goal >= %.0f), peak RSS %6.1f MB "
        "(goal < %.0f)\n",
        what, static_cast<unsigned long long>(domains), f.seconds, domains / f.seconds, kRunGoal,
        f.peakMb, kMemoryGoalMb);
}

// x0000000 ... : n names, one a line.
std::string WriteList(std::uint64_t n, int digits) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("gen_bench." + std::to_string(getpid()) + "." + std::to_string(n)))
                           .string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (std::uint64_t i = 0; i < n; ++i) {
        std::fprintf(f, "x%0*llu\n", digits, static_cast<unsigned long long>(i));
    }
    std::fclose(f);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    bool runs = true;
    std::uint64_t lines = 0;
    vorquel::OptionTable table;
    table.AddSwitch("--skip-runs", "the generator alone, no vorquel-check runs",
                    [&runs] { runs = false; });
    table.AddNumber("--lines", "N",
                    "also a list of N lines on standard input, for the memory of a very long "
                    "list (default none)",
                    0, std::numeric_limits<long>::max(),
                    [&lines](long n) { lines = static_cast<std::uint64_t>(n); });
    vorquel::bench::ReadBenchArguments(std::move(table),
                                       "Usage: gen_bench [--skip-runs] [--lines N]", argc, argv);
    Generation();
    if (!runs) {
        return 0;
    }
    std::string check = vorquel::FindProgram("vorquel-check").string();
    std::string registry = vorquel::FindDataFile("sample-registry.txt").string();
    std::vector<std::string> base = {check, "--offline", registry, "--tld",
                                     "com", "--format",  "text"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::uint64_t million = 1'000'000;
    Report("generated (--gen x{D}x6)", million, Run(with({"--gen", "x{D}{D}{D}{D}{D}{D}"}), ""));
    std::string list = WriteList(million, 6);
    Report("the same list from a file (-f)", million, Run(with({"-f", list}), ""));
    Report("the same list on standard input", million, Run(with({}), list));
    std::filesystem::remove(list);
    if (lines > 0) {
        std::string big = WriteList(lines, 8);
        Report("a long list on standard input", lines, Run(with({"--yes"}), big));
        std::filesystem::remove(big);
    }
    return 0;
}
