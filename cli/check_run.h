// One run of vorquel-check: the names read, the engine asked, the results
// written in input order as they are decided, and the exit status.
#pragma once

#include "cli/check_options.h"

namespace vorquel::cli {

inline constexpr int kExitAllDecided = 0;
inline constexpr int kExitSomeUnknown = 1;
inline constexpr int kExitBadInput = 2;

// Runs the check on the process's standard streams and gives the exit status.
// SIGINT and SIGTERM stop it cleanly: the engine is stopped, the undecided
// domains are written as unknown "not checked", and the status is 128 + the
// signal's number.
int RunCheck(const CheckOptions& options);

}  // namespace vorquel::cli
