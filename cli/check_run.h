// One run of vorquel-check: the names read, the engine asked, the results
// written in input order as they are decided, and the exit status.
#pragma once

#include <string_view>

#include "cli/check_options.h"

namespace vorquel::cli {

inline constexpr int kExitAllDecided = 0;
inline constexpr int kExitSomeUnknown = 1;
inline constexpr int kExitBadInput = 2;
// The results could not be written (a closed pipe, a full disk, a closed
// standard output): a script must not take a short list for a whole one.
inline constexpr int kExitWriteFailed = 3;

// Runs the check on the process's standard streams and gives the exit status.
// SIGINT, SIGTERM and SIGHUP stop it cleanly: the engine is stopped, the
// undecided domains are written as unknown "not checked", and the status is
// 128 + the signal's number. When the results cannot be written (a reader
// that went away), the run stops at once and gives kExitWriteFailed.
int RunCheck(const CheckOptions& options);

// SIGUSR1 and SIGUSR2 are ignored from the start, so that a stray one never
// ends a run and loses what was decided; so is SIGPIPE, so that a reader that
// went away shows as a failed write (exit status kExitWriteFailed).
void IgnoreStraySignals();

// Standard input and error, when the program was started with them closed,
// are opened on /dev/null, so that no file opened later (the cache) takes
// their numbers and receives what was meant for them. A closed standard
// output gives false: the results could not go anywhere.
bool StandardStreamsUsable();

// Writes the text to standard output; false (and a message) when it could
// not be written whole.
bool WriteStandardOutput(std::string_view text);

}  // namespace vorquel::cli
