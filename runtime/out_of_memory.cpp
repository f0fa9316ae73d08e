/*
 * Installs a new-handler that writes the program name and a fixed message with raw write calls and
 * ends the process, instead of returning or throwing; main's catch reuses the same message.
 */
#include "runtime/out_of_memory.h"

#include <unistd.h>

#include <cstring>
#include <new>

namespace vorquel {
namespace {

const char* g_program = "vorquel";

// No allocation here: there is no memory left to allocate.
void WriteMessage(const char* program) {
    constexpr const char* kMessage = ": out of memory, stopping\n";
    (void)!write(STDERR_FILENO, program, std::strlen(program));
    (void)!write(STDERR_FILENO, kMessage, std::strlen(kMessage));
}

void OnAllocationFailure() {
    WriteMessage(g_program);
    // _exit skips destructors and atexit handlers, which could allocate again.
    _exit(kExitOutOfMemory);
}

}  // namespace

void ExitWhenMemoryRunsOut(const char* program) {
    g_program = program;
    std::set_new_handler(OnAllocationFailure);
}

int ReportMemoryExhausted(const char* program) {
    WriteMessage(program);
    return kExitOutOfMemory;
}

}  // namespace vorquel
