// The large-page advice for a big body buffer reaches the system and covers the
// buffer's whole pages, wherever the buffer starts and ends, and no page the
// buffer shares with its neighbours.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "http/large_pages.h"

namespace vorquel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The flags ("rd wr mr mw me ac hg ...") of the mapping of this process that
// holds the address, as the kernel lists them; empty when none holds it.
std::string MappingFlagsAt(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return std::string();
}

bool AdvisedForLargePages(const void* address) {
    return MappingFlagsAt(address).find(" hg ") != std::string::npos;
}

// A mapping of its own, so that no earlier advice on reused memory shows.
class FreshBlock {
  public:
    explicit FreshBlock(std::size_t size)
        : size_(size),
          bytes_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~FreshBlock() {
        if (bytes_ != MAP_FAILED) {
            munmap(bytes_, size_);
        }
    }
    FreshBlock(const FreshBlock&) = delete;
    FreshBlock& operator=(const FreshBlock&) = delete;
    char* Get() const { return bytes_ == MAP_FAILED ? nullptr : static_cast<char*>(bytes_); }

  private:
    std::size_t size_;
    void* bytes_;
};

struct RangeCase {
    const char* name;
    std::size_t offset;  // where the advised range starts in a fresh 8-MiB block
    std::size_t size;    // how long it is
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class LargePageAdvice : public ::testing::TestWithParam<RangeCase> {};

TEST_P(LargePageAdvice, CoversTheWholePagesOfTheRangeAndNoOther) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
        GTEST_SKIP() << "this kernel has no large pages for ordinary memory, so there is no "
                        "advice to see";
    }
    const RangeCase& c = GetParam();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    FreshBlock block(8 * kMiB);
    ASSERT_NE(block.Get(), nullptr);
    char* begin = block.Get() + c.offset;
    char* end = begin + c.size;
    const auto pageOf = [page](const char* p) {
        return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
    };
    const char* firstWhole = pageOf(begin) == begin ? begin : pageOf(begin) + page;
    const char* lastWhole = pageOf(end) - page;  // the page that ends at or before `end`
    ASSERT_LT(firstWhole, lastWhole) << "the case must hold whole pages";
    ASSERT_FALSE(AdvisedForLargePages(firstWhole)) << "fresh memory came advised already";

    AdviseLargePages(begin, c.size);

    EXPECT_TRUE(AdvisedForLargePages(firstWhole));
    EXPECT_TRUE(AdvisedForLargePages(lastWhole));
    EXPECT_TRUE(AdvisedForLargePages(firstWhole + (lastWhole - firstWhole) / 2));
    if (firstWhole != begin) {
        EXPECT_FALSE(AdvisedForLargePages(begin)) << "the page shared at the start was advised";
    }
    if (pageOf(end) != end) {
        EXPECT_FALSE(AdvisedForLargePages(end)) << "the page shared at the end was advised";
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, LargePageAdvice,
                         ::testing::Values(RangeCase{"TheAllocatorsBlock", 0, 8 * kMiB},
                                           RangeCase{"StartsAndEndsMidPage", 100, 5 * kMiB + 7},
                                           RangeCase{"JustTheLargePageSize", 4096 * 3 + 1,
                                                     kLargePageBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorquel
