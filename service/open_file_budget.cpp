/*
 * FitConnectionsToOpenFileLimit first tries to raise the soft descriptor limit, then sizes the
 * connection count with ConnectionsWithin, which holds ReservedDescriptors back.
 */
#include "service/open_file_budget.h"

#include <algorithm>

namespace vorquel::checkd {
namespace {

constexpr rlim_t kReserve = 64;

}  // namespace

rlim_t ReservedDescriptors(rlim_t openFiles) {
    // A limit of 100 keeps 50; a limit of 1024 keeps 64.
    return std::min<rlim_t>(kReserve, openFiles / 2);
}

unsigned ConnectionsWithin(rlim_t openFiles, unsigned wanted) {
    if (openFiles == RLIM_INFINITY) {
        return wanted;
    }
    rlim_t room = openFiles - ReservedDescriptors(openFiles);
    // Clamped to at least 1 so the service can still serve: a limit of 2 reserves 1 and gives 1
    // connection.
    return static_cast<unsigned>(std::max<rlim_t>(1, std::min<rlim_t>(wanted, room)));
}

unsigned FitConnectionsToOpenFileLimit(unsigned wanted, std::string* note) {
    note->clear();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return wanted;
    }
    // The raise asks for the full 64 of reserve, not the halved amount: 256 wanted connections
    // need 320 descriptors.
    rlim_t needed = static_cast<rlim_t>(wanted) + kReserve;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? needed : std::min(limit.rlim_max, needed);
        // When setrlimit fails, the old limit stays and the connection count is fitted to that
        // limit.
        if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    unsigned fit = ConnectionsWithin(limit.rlim_cur, wanted);
    if (fit < wanted) {
        *note = "--max-connections " + std::to_string(wanted) + " lowered to " +
                std::to_string(fit) + ": the open-file limit is " + std::to_string(limit.rlim_cur) +
                " and " + std::to_string(ReservedDescriptors(limit.rlim_cur)) +
                " descriptors are kept for the service itself";
    }
    return fit;
}

}  // namespace vorquel::checkd
