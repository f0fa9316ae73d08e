#include "http/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorquel {

void AdviseLargePages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    if (data == nullptr || size < kLargePageBytes) {
        return;
    }
    // The advice takes whole pages: the pages the buffer only shares with its
    // neighbours (the allocator's bookkeeping or another block) are left alone.
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t last = (begin + size) / pageSize * pageSize;
    if (last <= first) {
        return;
    }
    // A refusal (a kernel built without large pages) leaves the small pages,
    // which work as before.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace vorquel
