// The rates a run learned for each registry server, kept in a small file
// beside the answer cache so that the next run starts near them instead of
// finding them again from a cold start.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorquel::availability {

inline constexpr std::string_view kLearnedRatesFileName = "registry-rates.tsv";

using LearnedRates = std::map<std::string, double, std::less<>>;

// The rates in the file by pacing key; nothing when it is missing. A damaged
// line is skipped: that server starts cold.
LearnedRates LoadLearnedRates(const std::string& path);

// Adds the rates to those already in the file and replaces it whole (through
// a temporary beside it, mode 0600, in a folder only its owner can read).
// False when it cannot be written; the rates are then only lost, never wrong.
bool SaveLearnedRates(const std::string& path, const LearnedRates& rates);

class PacingBoard;

// Keeps the board's learned rates in the file when it goes, after the
// engine that used the board has stopped.
class LearnedRatesKeeper {
  public:
    LearnedRatesKeeper(std::shared_ptr<PacingBoard> board, std::string path)
        : board_(std::move(board)), path_(std::move(path)) {}
    ~LearnedRatesKeeper();
    LearnedRatesKeeper(const LearnedRatesKeeper&) = delete;
    LearnedRatesKeeper& operator=(const LearnedRatesKeeper&) = delete;

  private:
    std::shared_ptr<PacingBoard> board_;
    std::string path_;
};

}  // namespace vorquel::availability
