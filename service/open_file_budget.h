// How many connections the service can hold open within its open-file limit.
// Each connection is a descriptor; beyond the limit accept() fails with
// EMFILE, and the service also needs descriptors of its own (standard
// streams, the listening socket, wake-up channels, the cache files and the
// sockets to the registries in live mode).
#pragma once

#include <sys/resource.h>

#include <string>

namespace vorquel::checkd {

// Descriptors kept out of the connections' share: 64, or half of a limit
// below 128.
rlim_t ReservedDescriptors(rlim_t openFiles);

// The connections that fit in openFiles descriptors: wanted, or fewer when
// the limit is short (at least 1).
unsigned ConnectionsWithin(rlim_t openFiles, unsigned wanted);

// Raises the soft RLIMIT_NOFILE towards the hard one when wanted connections
// need it, then gives the connections that fit. When that is fewer than
// wanted, *note says so (one line, for the start-up log); else it is cleared.
unsigned FitConnectionsToOpenFileLimit(unsigned wanted, std::string* note);

}  // namespace vorquel::checkd
