/*
 * Replaces getaddrinfo for the whole process. Lookups of kStalledHost wait in StallLookup on one
 * mutex and condition variable that they share with the wait and release functions. Every other
 * name goes to the next getaddrinfo after this one. A release works as a generation counter: each
 * stalled lookup keeps the count it saw when it began and wakes when that count changes. So
 * ReleaseStalledLookups ends only the lookups already blocked, then waits for the in-flight count
 * to fall to zero.
 */
#include "tests/support/stalled_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vorquel::testing {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::size_t g_inFlight = 0;
std::size_t g_releases = 0;  // lookups begun before a release end at once

using LookupFunction = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

LookupFunction NextLookup() {
    // Looked up once; the function-local static keeps dlsym from running on every lookup.
    static const LookupFunction next =
        reinterpret_cast<LookupFunction>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next;
}

int StallLookup() {
    std::unique_lock lock(g_mutex);
    const std::size_t release = g_releases;
    ++g_inFlight;
    // Wakes WaitForStalledLookups, whose predicate reads g_inFlight.
    g_changed.notify_all();
    g_changed.wait_for(lock, kStallBound, [&] { return g_releases != release; });
    --g_inFlight;
    // Wakes ReleaseStalledLookups, which waits for g_inFlight to reach zero.
    g_changed.notify_all();
    return EAI_AGAIN;
}

}  // namespace

bool WaitForStalledLookups(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, timeout, [&] { return g_inFlight >= n; });
}

std::size_t StalledLookupsInFlight() {
    std::lock_guard lock(g_mutex);
    return g_inFlight;
}

bool ReleaseStalledLookups(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    ++g_releases;
    g_changed.notify_all();
    return g_changed.wait_for(lock, timeout, [] { return g_inFlight == 0; });
}

}  // namespace vorquel::testing

// Takes the place of the C library's getaddrinfo in the whole process (the
// program's own definition comes first in the dynamic linker's search).
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) noexcept {
    if (node != nullptr && std::strcmp(node, vorquel::testing::kStalledHost) == 0) {
        return vorquel::testing::StallLookup();
    }
    vorquel::testing::LookupFunction next = vorquel::testing::NextLookup();
    return next != nullptr ? next(node, service, hints, result) : EAI_SYSTEM;
}
