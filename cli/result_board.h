// Where the engine's decisions meet the output: decisions arrive from the
// engine's threads in any order; the output takes the rows in input order,
// each as soon as it and every row before it are decided.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "availability/engine.h"
#include "cli/name_input.h"

namespace vorquel::cli {

enum class Outcome { Free, Taken, Unknown, Invalid };

// "free", "taken", "unknown", "invalid".
std::string_view OutcomeName(Outcome outcome);

// One row of the output.
struct RowResult {
    std::string domain;  // as given
    std::string ascii;   // what the registries are asked (A-label); empty when invalid
    Outcome outcome = Outcome::Unknown;
    std::string source;  // "dns", "rdap", "whois", "cache", "offline", "none"
    std::string reason;  // a few words for people
    std::string detail;  // what the registry said, when known
};

// The row of a domain the engine decided, and of one that is never asked
// (invalid, or unknown under a suffix no registry answers for).
RowResult DecidedRow(const std::string& domain, const availability::Decision& decision);
RowResult UnaskedRow(const DomainRow& row);

class ResultBoard {
  public:
    // Rows that name the same domain (letter case aside) share one query.
    explicit ResultBoard(std::vector<DomainRow> rows);

    std::size_t Rows() const { return rows_.size(); }
    // What the engine is asked, each distinct valid domain once.
    std::vector<availability::DomainQuery> Queries() const;

    // The engine's callback for the batch of Queries().
    void OnDecided(const availability::Decision& decision);

    // Waits until the next row in input order is decided, or until the time
    // given, and gives the rows now ready in order (none when it timed out).
    std::vector<RowResult> TakeReady(std::chrono::steady_clock::time_point until);

    // A row with its place in the input.
    struct Placed {
        std::size_t index = 0;
        RowResult result;
    };
    // Waits until a row not yet given here is decided, or until the time
    // given, and gives every such row in the order they were decided (for a
    // client that places rows itself). A board serves either this or
    // TakeReady, not both.
    std::vector<Placed> TakeDecided(std::chrono::steady_clock::time_point until);
    // Every row has been given by TakeDecided.
    bool AllDecidedTaken() const;

    // Rows decided so far (in any order), and how many of them are free.
    std::size_t Decided() const;
    std::size_t FreeSoFar() const;
    // Every row has been taken by TakeReady.
    bool AllTaken() const;

  private:
    struct Slot {
        DomainRow row;
        std::size_t query = 0;  // index into the batch; meaningless when invalid
        bool ready = false;
        RowResult result;
    };

    std::vector<Slot> rows_;
    std::vector<availability::DomainQuery> queries_;
    std::vector<std::vector<std::size_t>> rowsOfQuery_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;                   // the first row not yet taken
    std::vector<std::size_t> decidedOrder_;  // rows in the order they were decided
    std::size_t decidedTaken_ = 0;           // of decidedOrder_, given by TakeDecided
    std::size_t decided_ = 0;
    std::size_t free_ = 0;
};

}  // namespace vorquel::cli
