// Building the engine that the options describe: its layers, their endpoints
// and the answer cache.
#pragma once

#include <memory>
#include <string>

#include "availability/engine.h"
#include "availability/engine_options.h"

namespace vorquel::availability {

// The engine the options describe: the sample registry alone, or the live
// layers with their endpoints and the cache file (created with its folder).
// *summary gets one line for the start-up log. Nothing and a message when a
// file is unusable.
std::unique_ptr<Engine> MakeEngine(const EngineOptions& options, std::string* summary,
                                   std::string* error);

}  // namespace vorquel::availability
