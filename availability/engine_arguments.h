// The engine's options, defined once for every program built on the engine
// (vorquel-check, vorquel-checkd, the benchmarks): each program adds them to
// its own option table (runtime/option_table.h), beside its own options, so
// names, values, ranges, rules and --help texts cannot drift apart.
//
// To add an engine option: a field in EngineOptions (engine_options.h), one
// Add... call in AddEngineOptions with its help text, and its use in
// MakeEngine (engine_assembly.cpp). A live-only option notes itself in
// firstLiveOption (see the existing ones).
#pragma once

#include "availability/engine_options.h"
#include "runtime/option_table.h"

namespace vorquel::availability {

// Adds the engine's options, with their --help group, to *table; what they
// say goes into *options (which must outlive the parsing).
void AddEngineOptions(OptionTable* table, EngineOptions* options);

}  // namespace vorquel::availability
