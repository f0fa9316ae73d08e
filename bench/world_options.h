// The options of the benchmarks that run on the simulated registry world
// (registry_world.h): its size, its seed, the RDAP servers' rate and the time
// each configuration is given. One definition, so the benchmarks that compare
// paths on the same world take them alike.
#pragma once

#include <chrono>
#include <cstdint>

#include "runtime/option_table.h"

namespace vorquel::bench {

// Adds --names, --budget-s, --rdap-qps and --seed; each target holds its
// default, shown in --help, and must outlive the parsing.
void AddWorldOptions(OptionTable* table, long* names, std::chrono::seconds* budget, int* rdapQps,
                     std::uint64_t* seed);

}  // namespace vorquel::bench
