// The pacing a run asks every registry server at: the bundled table's
// starting rates and bounds, and the rates an earlier run learned, kept in
// the cache folder beside the answers so that the next run starts near them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "availability/engine_options.h"
#include "availability/pacing/learned_rates.h"
#include "availability/pacing/pacing_board.h"

namespace vorquel::availability {

struct RunPacing {
    std::shared_ptr<PacingBoard> board;
    // Writes what the run learned when it goes, after the engine has stopped;
    // none when the run keeps nothing.
    std::shared_ptr<LearnedRatesKeeper> keeper;
};

// Where the run keeps its learned rates: beside the answers. Empty, so kept
// nowhere, without the cache (--no-cache) and for a run that names endpoints
// of its own (a test's mirror): a mirror's pace says nothing of the registry's.
std::string LearnedRatesFile(const EngineOptions& options);

// Nothing and a message when the bundled table cannot be read.
std::optional<RunPacing> MakeRunPacing(const EngineOptions& options, std::string* error);

}  // namespace vorquel::availability
