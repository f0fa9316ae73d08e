// vorquel-check: which domains are free, from the command line.
#include <cstdio>
#include <new>
#include <string>

#include "cli/check_options.h"
#include "cli/check_run.h"
#include "runtime/out_of_memory.h"

namespace {

int RunProgram(int argc, char** argv) {
    using namespace vorquel::cli;
    // Signals are set up before anything is written, so a reader that went away shows as a failed
    // write from the first byte.
    IgnoreStraySignals();
    if (!StandardStreamsUsable()) {
        return kExitWriteFailed;
    }
    CheckOptions options;
    std::string error;
    // A bad option ends the run with kExitBadInput before any name is read.
    if (!ParseCheckOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "vorquel-check: %s (see --help)\n", error.c_str());
        return kExitBadInput;
    }
    if (options.help) {
        return WriteStandardOutput(CheckUsage()) ? kExitAllDecided : kExitWriteFailed;
    }
    return RunCheck(options);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kProgram = "vorquel-check";
    vorquel::ExitWhenMemoryRunsOut(kProgram);
    try {
        return RunProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        return vorquel::ReportMemoryExhausted(kProgram);
    }
}
