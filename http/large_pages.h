// Filling a fresh buffer of many megabytes costs one page fault per small page
// touched, and on some systems (virtual machines above all) a fault costs tens of
// microseconds: 64 MiB then take longer to fill than to receive. Large pages cut
// the faults by a factor of 512.
#pragma once

#include <cstddef>

namespace vorquel {

// Below this a buffer cannot hold a whole large page, so no advice is given.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;  // 2 MiB

// Asks the system to back the pages of [data, data + size) with large pages
// where it can; call it before the buffer is filled, as a page already written
// keeps its size. Only advice: the bytes and the buffer's size do not change,
// memory is still taken only as the pages are written, and where the system has
// no such advice nothing happens.
void AdviseLargePages(char* data, std::size_t size);

}  // namespace vorquel
