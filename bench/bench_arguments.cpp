#include "bench/bench_arguments.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/data_files.h"

namespace vorquel::bench {

void ReadBenchArguments(OptionTable table, const std::string& usage, int argc,
                        const char* const* argv, std::vector<std::string>* operands) {
    bool help = false;
    table.AddSwitch("-h, --help", "this help", [&help] { help = true; });
    std::string error;
    const char* program = argc > 0 ? argv[0] : "benchmark";
    if (!ParseArguments(table, argc, argv, operands, &error)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, error.c_str());
        std::exit(2);
    }
    if (help) {
        std::printf("%s\n%s", usage.c_str(), table.Usage().c_str());
        std::exit(0);
    }
    // The programs under test sit beside the benchmark in a build tree; the
    // test helpers some benchmarks share find them through this variable,
    // which `make bench` sets and a benchmark run by hand would lack.
    if (std::getenv("VORQUEL_BIN_DIR") == nullptr) {
        setenv("VORQUEL_BIN_DIR", ExecutableDir().c_str(), 0);
    }
}

}  // namespace vorquel::bench
