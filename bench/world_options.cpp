/*
 * Registers the four options of the simulated world on a caller's option table. Each help text
 * quotes the target's current value as its default, so the targets must be set before the call,
 * and each handler writes the parsed number straight back into its target.
 */
#include "bench/world_options.h"

#include <limits>
#include <string>

namespace vorquel::bench {

void AddWorldOptions(OptionTable* table, long* names, std::chrono::seconds* budget, int* rdapQps,
                     std::uint64_t* seed) {
    table->AddNumber(
        "--names", "N",
        "names in the world, each under .com .net .org (default " + std::to_string(*names) + ")", 1,
        10'000'000, [names](long n) { *names = n; });
    table->AddNumber("--budget-s", "S",
                     "seconds each configuration may take; what is decided by then is counted "
                     "(default " +
                         std::to_string(budget->count()) + ")",
                     1, 86'400, [budget](long s) { *budget = std::chrono::seconds(s); });
    table->AddNumber("--rdap-qps", "Q",
                     "RDAP queries a second each server allows one client (default " +
                         std::to_string(*rdapQps) + ")",
                     1, 100'000, [rdapQps](long q) { *rdapQps = static_cast<int>(q); });
    // The seed's accepted range runs from 0 to the largest long, so only non-negative values are
    // taken, and each is cast to the 64-bit unsigned target unchanged.
    table->AddNumber("--seed", "X",
                     "the seed the world is drawn from (default " + std::to_string(*seed) + ")", 0,
                     std::numeric_limits<long>::max(),
                     [seed](long x) { *seed = static_cast<std::uint64_t>(x); });
}

}  // namespace vorquel::bench
