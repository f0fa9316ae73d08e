// Whether the user asked the program to stop while a signal handler cannot
// run yet: the programs block their stop signals before any thread starts
// (a thread of their own takes them later), so a signal that arrives during
// start-up waits, pending, and a long start-up step can ask for it here.
#pragma once

namespace vorquel {

// SIGINT, SIGTERM or SIGHUP when one of them is pending (blocked and sent),
// else 0. Taken in that order of preference; nothing is consumed.
int PendingStopSignal();

}  // namespace vorquel
