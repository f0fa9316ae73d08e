// Where the engine's decisions meet the command line's output for a list of
// any length: rows come in as the input is read, decisions arrive from the engine's threads in any
// order, and the output takes each row as soon as it may be written: in input order by default, or
// as soon as it is decided.
//
// It holds a bounded window of rows, so a list of any length runs in
// bounded memory: in input order, the rows from the oldest one not yet
// written to the newest one read; in decision order, the rows read and not
// yet written. When the window is full, Push waits (reading pauses) until the
// output has taken a row.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "availability/engine.h"
#include "cli/name_input.h"
#include "cli/result_board.h"

namespace vorquel::cli {

enum class ResultOrder {
    Input,  // each row once it and every row before it are decided
    Done,   // each row as soon as it is decided
};

// How many rows a board holds at most: a slow answer holds the input order
// back by at most this many rows before reading waits.
inline constexpr std::size_t kDefaultResultWindow = 16384;

// How long the output waits for more rows once one is ready, and how many it
// waits for: short enough that a person sees no delay.
inline constexpr std::chrono::milliseconds kGatherTime{2};
inline constexpr std::size_t kGatherRows = 512;

class ResultStream {
  public:
    explicit ResultStream(ResultOrder order = ResultOrder::Input,
                          std::size_t window = kDefaultResultWindow);

    // Adds the next row of the input, waiting while the window is full (a
    // stop ends the wait; the row is then kept all the same). Rows that name
    // the same domain (letter case aside) while it is undecided share one
    // query. Gives the query to ask the engine when the row needs a new one:
    // the engine's index for it must be the number of queries given before.
    std::optional<availability::DomainQuery> Push(DomainRow row, std::stop_token stop = {});
    // No more rows will be pushed.
    void EndOfInput();

    // The engine's callback for the queries Push gave.
    void OnDecided(const availability::Decision& decision);
    // Nobody will take the rest (the output is gone): later decisions are
    // dropped at once instead of being made into rows.
    void Abandon();

    // Waits until a row may be written, or until the time given, and gives
    // the rows now ready in their order (none when it timed out). Rows that
    // come quickly are gathered for a moment (kGatherTime, up to
    // kGatherRows), so a fast run writes them in batches instead of waking
    // the output and writing once per row.
    std::vector<RowResult> TakeReady(std::chrono::steady_clock::time_point until);

    // Rows pushed so far, decided so far (in any order), and how many of
    // them are free.
    std::size_t Rows() const;
    std::size_t Decided() const;
    std::size_t FreeSoFar() const;
    // The input has ended and every row has been taken by TakeReady.
    bool AllTaken() const;

  private:
    struct Pending {
        DomainRow row;
        std::size_t query = 0;
    };
    struct Query {
        std::string key;                // the A-label domain
        std::vector<std::size_t> rows;  // waiting for its decision
    };
    void ReadyLocked(std::size_t row, RowResult result);
    // Rows that may be written now: in input order, from the next one on
    // without a gap.
    std::size_t ReadyCountLocked() const;

    const ResultOrder order_;
    const std::size_t window_;
    mutable std::mutex mutex_;
    std::condition_variable_any roomChanged_;   // Push waits for the output to take rows
    std::condition_variable_any readyChanged_;  // the output waits for rows
    bool abandoned_ = false;
    bool ended_ = false;
    std::size_t pushed_ = 0;
    std::size_t queries_ = 0;
    std::size_t taken_ = 0;  // rows given to the output (in input order: the next row is this one)
    std::unordered_map<std::size_t, Pending> pending_;      // rows undecided, by row number
    std::unordered_map<std::size_t, Query> open_;           // queries undecided, by index
    std::unordered_map<std::string, std::size_t> queryOf_;  // undecided domain -> query
    std::map<std::size_t, RowResult> aheadInOrder_;         // decided, waiting for earlier rows
    std::size_t inOrder_ = 0;          // of them, those from row taken_ on without a gap
    std::deque<RowResult> readyDone_;  // decided, in decision order
    std::size_t decided_ = 0;
    std::size_t free_ = 0;
};

}  // namespace vorquel::cli
