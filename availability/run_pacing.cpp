/*
 * Builds a run's pacing from the bundled table and from rates an earlier run kept, and decides
 * where those rates live. MakeRunPacing reads the table first and gives up if it cannot. It then
 * asks LearnedRatesFile for a path and makes a keeper only when that path is not empty.
 */
#include "availability/run_pacing.h"

#include <filesystem>

#include "availability/cache_choice.h"

namespace vorquel::availability {

std::string LearnedRatesFile(const EngineOptions& options) {
    if (!options.cache || !FirstEndpointOption(options).empty()) {
        return {};
    }
    const std::string answers = options.cacheFile.empty() ? DefaultCacheFile() : options.cacheFile;
    if (answers.empty()) {
        return {};
    }
    return (std::filesystem::path(answers).parent_path() / kLearnedRatesFileName).string();
}

std::optional<RunPacing> MakeRunPacing(const EngineOptions& options, std::string* error) {
    std::optional<PacingTable> table = PacingTable::Load(PacingTable::DefaultFile(), error);
    if (!table) {
        return std::nullopt;
    }
    const std::string keptFile = LearnedRatesFile(options);
    RunPacing pacing;
    pacing.board = std::make_shared<PacingBoard>(
        std::move(*table), keptFile.empty() ? LearnedRates{} : LoadLearnedRates(keptFile));
    if (!keptFile.empty()) {
        pacing.keeper = std::make_shared<LearnedRatesKeeper>(pacing.board, keptFile);
    }
    return pacing;
}

}  // namespace vorquel::availability
