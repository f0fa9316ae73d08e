// The pacing of every registry server the engine asks, RDAP and WHOIS alike:
// one PacingRule per server key (pacing_table.h), shared by all callers.
//
// A caller either takes a start without waiting (TryStart: the engine's
// scheduler, which keeps waiting domains in queues and no thread on them) or
// waits for one (Enter: a retry inside a layer, or a layer used on its own).
// Every start is ended by Finish with what the server's answer says of the pace.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "availability/pacing/pacing_rule.h"
#include "availability/pacing/pacing_table.h"

namespace vorquel::availability {

// How one registry server is being asked, for people: who holds a run up.
struct ServerPace {
    std::string key;             // "rdap:rdap.example.com", "whois:whois.example.cn"
    double rate = 0;             // queries a second it is asked at now
    std::uint64_t answered = 0;  // answers that counted for the pace
    std::uint64_t refused = 0;   // refusals for the pace (429, a rate-limit wording)
    std::uint64_t timedOut = 0;
    std::size_t waiting = 0;  // domains queued for it (filled in by the engine)
};

class PacingBoard {
  public:
    using Clock = PacingRule::Clock;
    using TimePoint = PacingRule::TimePoint;

    explicit PacingBoard(PacingTable table = {},
                         std::map<std::string, double, std::less<>> learnedRates = {});
    ~PacingBoard();
    PacingBoard(const PacingBoard&) = delete;
    PacingBoard& operator=(const PacingBoard&) = delete;

    // Makes the server known before its first query. startFromTable: a WHOIS
    // server's rate from its interval in the server table. fixed: these limits
    // as they are, neither the table's nor a kept rate (an interval set on the
    // command line). The first call for a key decides.
    void Register(const std::string& key, std::optional<double> startFromTable = std::nullopt,
                  std::optional<PacingLimits> fixed = std::nullopt);

    // A start now, without waiting; false when the server takes none now.
    bool TryStart(const std::string& key, TimePoint now);
    // When the server takes its next query; none while its in-flight slots are all taken.
    std::optional<TimePoint> NextStart(const std::string& key);

    // Waits for a start; its time, or none when the next start lies past the
    // deadline or stop is requested first. A start the engine's scheduler has
    // already taken for this thread (Admitted) is used instead.
    std::optional<TimePoint> Enter(const std::string& key, TimePoint deadline,
                                   const std::stop_token& stop);
    void Finish(const std::string& key, TimePoint startedAt, PacingOutcome outcome,
                std::optional<Clock::duration> retryAfter = std::nullopt);

    // A start taken by TryStart, handed to the layer that runs on this thread:
    // its first Enter for the key takes it. Unused, it is finished on leaving.
    class Admitted {
      public:
        Admitted(PacingBoard& board, std::string key, TimePoint startedAt);
        ~Admitted();
        Admitted(const Admitted&) = delete;
        Admitted& operator=(const Admitted&) = delete;

      private:
        friend class PacingBoard;
        PacingBoard& board_;
        std::string key_;
        TimePoint startedAt_;
        bool used_ = false;
        Admitted* outer_;
    };

    // Called from the finishing thread whenever a Finish may let a waiting
    // query start; it must not call back into the board. The id unsubscribes;
    // once Unsubscribe returns, the listener is not running and never will be.
    std::uint64_t Subscribe(std::function<void()> onChange);
    void Unsubscribe(std::uint64_t id);

    double RateOf(std::string_view key) const;
    // Every server asked so far, by key.
    std::vector<ServerPace> Report() const;
    // The rates learned from answers in this run, by key, to keep for the next run.
    std::map<std::string, double, std::less<>> LearnedRates() const;

  private:
    PacingRule& RuleLocked(const std::string& key);

    const PacingTable table_;
    const std::map<std::string, double, std::less<>> kept_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t finishes_ = 0;  // so a waiter sees it was woken
    std::map<std::string, std::unique_ptr<PacingRule>, std::less<>> rules_;
    struct Tally {
        std::uint64_t answered = 0;
        std::uint64_t refused = 0;
        std::uint64_t timedOut = 0;
    };
    std::map<std::string, Tally, std::less<>> tallies_;
    std::mutex listenersMutex_;
    std::uint64_t nextListener_ = 1;
    std::map<std::uint64_t, std::function<void()>> listeners_;
};

}  // namespace vorquel::availability
