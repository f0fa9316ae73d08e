/*
 * Looks for SIGINT, SIGTERM or SIGHUP among the blocked, pending signals without consuming any; a
 * failing sigpending reads as none pending.
 */
#include "runtime/stop_signal.h"

#include <csignal>
#include <initializer_list>

namespace vorquel {

int PendingStopSignal() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) {
        return 0;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, signal) == 1) {
            return signal;
        }
    }
    return 0;
}

}  // namespace vorquel
