#include "bench/bench_arguments.h"

#include <cstdio>
#include <cstdlib>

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
}

}  // namespace vorquel::bench
