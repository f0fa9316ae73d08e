// How many names and domains a run has, told before the first check: exact
// for the arguments and the patterns (a pattern's count is the product of its
// tokens' sizes, known without generating a name); the lists (-f FILE,
// standard input) are counted only as they are read, since a pipe may never
// end and a long file would be read twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "availability/names/name_pattern.h"

namespace vorquel::cli {

// A run over more domains than this needs --yes.
inline constexpr std::uint64_t kDomainsWithoutYes = 1'000'000;

struct RunSize {
    std::uint64_t names = 0;
    std::uint64_t domains = 0;
    bool overflows = false;          // more than UINT64_MAX: the figures saturate
    std::vector<std::string> lists;  // not counted yet ("standard input" for "-")
};

// The size known before reading the lists.
RunSize KnownRunSize(const std::vector<std::string>& arguments,
                     const std::vector<availability::NamePattern>& patterns,
                     const std::vector<std::string>& lists,
                     const std::vector<std::string>& suffixes);

// Adds one name read from a list, making that many domain rows.
void CountListName(RunSize* size, std::size_t domains);

// "17576 names, 17576 domains", and what is not counted yet
// ("; the names of words.txt and standard input are counted as they are read").
std::string DescribeRunSize(const RunSize& size);

}  // namespace vorquel::cli
