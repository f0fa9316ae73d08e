// Memory exhaustion ends a program with a message and exit status 2, the
// status of input it cannot take, never with an abort and a core dump.
#pragma once

namespace vorquel {

inline constexpr int kExitOutOfMemory = 2;

// From now on an allocation that fails, on any thread, ends the process at
// once with "PROGRAM: out of memory" on standard error and exit status 2. An
// exception thrown on a worker thread would otherwise end it with an abort.
// program must stay valid for the life of the process.
void ExitWhenMemoryRunsOut(const char* program);

// Says "PROGRAM: out of memory" on standard error and gives the exit status
// 2, for main's catch of std::bad_alloc.
int ReportMemoryExhausted(const char* program);

}  // namespace vorquel
