// Whether an address is this machine's own loopback, where only local
// programs can reach.
#pragma once

#include <sys/socket.h>

namespace vorquel::availability {

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6 (::ffff:127.x.y.z).
bool IsLoopbackAddress(const sockaddr* address);

}  // namespace vorquel::availability
