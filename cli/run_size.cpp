/*
 * Works out the run size known before any list is read and phrases it for the user. KnownRunSize
 * counts each argument with the domains it expands to, and each pattern as its count times the
 * number of suffixes. Both go through Add, which saturates both figures at UINT64_MAX once any
 * step overflows. CountListName feeds names read later from lists through the same path, and
 * DescribeRunSize renders the figures together with a note on the lists still to be counted.
 */
#include "cli/run_size.h"

#include "cli/name_input.h"

namespace vorquel::cli {
namespace {

void Add(RunSize* size, std::uint64_t names, std::uint64_t domainsEach, bool overflows) {
    std::uint64_t domains = 0;
    // A count that has already overflowed marks the size at once. The || chain stops at the first
    // overflow and may leave partial sums, which the block below overwrites.
    overflows = overflows || __builtin_mul_overflow(names, domainsEach, &domains) ||
                __builtin_add_overflow(size->domains, domains, &size->domains) ||
                __builtin_add_overflow(size->names, names, &size->names);
    if (overflows) {
        size->overflows = true;
        size->names = size->domains = UINT64_MAX;
    }
}

std::string Figure(std::uint64_t n, bool overflows, const char* what) {
    // Once saturated, the exact figure is unknown, so the text gives a lower bound instead.
    return (overflows ? "more than " + std::to_string(UINT64_MAX - 1) : std::to_string(n)) + " " +
           what;
}

}  // namespace

RunSize KnownRunSize(const std::vector<std::string>& arguments,
                     const std::vector<availability::NamePattern>& patterns,
                     const std::vector<std::string>& lists,
                     const std::vector<std::string>& suffixes) {
    RunSize size;
    for (const std::string& argument : arguments) {
        // Each argument counts as one name, with as many domains as it expands to under the
        // suffixes.
        CountListName(&size, ExpandNames({ReadNameArgument(argument)}, suffixes).size());
    }
    for (const availability::NamePattern& pattern : patterns) {
        // A generated name is one label (a dot makes it invalid): every one
        // goes under every suffix.
        Add(&size, pattern.Count(), suffixes.size(), pattern.CountOverflows());
    }
    for (const std::string& list : lists) {
        size.lists.push_back(list == "-" ? "standard input" : list);
    }
    return size;
}

void CountListName(RunSize* size, std::size_t domains) {
    Add(size, 1, domains, false);
}

std::string DescribeRunSize(const RunSize& size) {
    std::string lists;
    for (std::size_t i = 0; i < size.lists.size(); ++i) {
        // Separators make three lists read "a, b and c" and two read "a and b".
        lists += i == 0 ? "" : (i + 1 == size.lists.size() ? " and " : ", ");
        lists += size.lists[i];
    }
    std::string uncounted = "the names of " + lists + " are counted as they are read";
    // When only lists remain and no name is known yet, just the note is given.
    if (size.names == 0 && !size.lists.empty()) {
        return uncounted;  // nothing is known before reading
    }
    std::string text =
        Figure(size.names, size.overflows, size.names == 1 ? "name" : "names") + ", " +
        Figure(size.domains, size.overflows, size.domains == 1 ? "domain" : "domains");
    return size.lists.empty() ? text : text + "; " + uncounted;
}

}  // namespace vorquel::cli
