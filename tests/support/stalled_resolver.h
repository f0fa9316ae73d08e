// A name lookup that hangs: the test program's own getaddrinfo, which takes the
// place of the C library's for every library in the process. A lookup of
// kStalledHost blocks until ReleaseStalledLookups is called or a bound of
// kStallBound passes, and then fails as an unreachable name server would
// (EAI_AGAIN); every other name goes to the C library's getaddrinfo.
//
// It lets a test show what the HTTP client does while the resolver blocks, with
// no DNS traffic at all.
#pragma once

#include <chrono>
#include <cstddef>

namespace vorquel::testing {

inline constexpr const char* kStalledHost = "stalled-lookup.invalid";
inline constexpr std::chrono::seconds kStallBound{20};

// True once at least n lookups of kStalledHost are blocked, false at the timeout.
bool WaitForStalledLookups(std::size_t n, std::chrono::milliseconds timeout);
// Lookups of kStalledHost blocked right now.
std::size_t StalledLookupsInFlight();
// Ends every blocked lookup and waits (bounded) until they have returned; later
// lookups block again.
bool ReleaseStalledLookups(std::chrono::milliseconds timeout);

}  // namespace vorquel::testing
