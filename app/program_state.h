// Start-up and shutdown of the program.
#pragma once

namespace vorquel {

// Frees the six request globals (texts and response). The dictionary file, its
// count and the worker signal are left alone.
void ReleaseGlobals();

// Registers ReleaseGlobals for the end of the program, starts the bundled check
// service when no check host is configured (check_service.h), shows the main
// window and runs its event loop until the window is gone; then stops the
// service and ends the process with exit code 0. Without a GBK converter it says
// so and ends with exit code 1 before anything starts.
[[noreturn]] void ProgramEntry(int argc, char** argv);

}  // namespace vorquel
