// Whether a host or a peer is this machine's own loopback, decided by parsing
// the address, never by the look of its text ("127.example.net" is a name on
// the internet). Plain http and other trust given to "local" hang on it.
#pragma once

#include <string_view>

#include <sys/socket.h>

namespace vorquel::availability {

// A URL's or an option's host text: an IPv4 address in 127.0.0.0/8 in dotted
// decimal, ::1 (or ::ffff:127.x.y.z) with or without brackets, or the name
// "localhost" (any letter case, a final dot allowed). Nothing else, no port.
bool IsLoopbackHost(std::string_view hostText);

// A socket address (AF_INET in 127.0.0.0/8, AF_INET6 ::1 or an IPv4-mapped
// loopback); false for a null pointer and other families.
bool IsLoopbackAddress(const sockaddr* address);

}  // namespace vorquel::availability
