/*
 * Shares one PacingRule per server key among all threads, guarded by one mutex. A rule comes into
 * being on Register or on first use through RuleLocked, seeded from the table and any rate kept
 * from an earlier run. A start is taken at once by TryStart, or by Enter, which waits on a
 * condition variable that Finish signals. Finish also tallies outcomes for Report and calls
 * subscribed listeners. Admitted objects chain per thread, so a start the scheduler took is reused
 * by the same thread's Enter instead of taking a second one.
 */
#include "availability/pacing/pacing_board.h"

namespace vorquel::availability {
namespace {

// The start the scheduler took for the domain this thread works on.
thread_local PacingBoard::Admitted* tAdmitted = nullptr;

}  // namespace

PacingBoard::PacingBoard(PacingTable table, std::map<std::string, double, std::less<>> learnedRates)
    : table_(std::move(table)), kept_(std::move(learnedRates)) {}

PacingBoard::~PacingBoard() = default;

void PacingBoard::Register(const std::string& key, std::optional<double> startFromTable,
                           std::optional<PacingLimits> fixed) {
    std::lock_guard lock(mutex_);
    // A rule already made, by Register or by first use, stays; a later Register changes nothing.
    if (rules_.contains(key)) {
        return;
    }
    if (fixed) {
        // Fixed limits ignore any kept rate, so the pace starts exactly as set.
        rules_[key] = std::make_unique<PacingRule>(*fixed);
        return;
    }
    std::optional<double> kept;
    if (auto it = kept_.find(key); it != kept_.end()) {
        kept = it->second;
    }
    rules_[key] = std::make_unique<PacingRule>(table_.LimitsFor(key, startFromTable), kept);
}

PacingRule& PacingBoard::RuleLocked(const std::string& key) {
    // operator[] inserts an empty pointer for an unknown key, which is then filled. It uses the
    // table's limits without a start from the table.
    auto& rule = rules_[key];
    if (!rule) {
        std::optional<double> kept;
        if (auto it = kept_.find(key); it != kept_.end()) {
            kept = it->second;
        }
        rule = std::make_unique<PacingRule>(table_.LimitsFor(key), kept);
    }
    return *rule;
}

bool PacingBoard::TryStart(const std::string& key, TimePoint now) {
    std::lock_guard lock(mutex_);
    return RuleLocked(key).TryStart(now);
}

std::optional<PacingBoard::TimePoint> PacingBoard::NextStart(const std::string& key) {
    std::lock_guard lock(mutex_);
    return RuleLocked(key).NextStart();
}

std::optional<PacingBoard::TimePoint> PacingBoard::Enter(const std::string& key, TimePoint deadline,
                                                         const std::stop_token& stop) {
    // Searches this thread's chain for an unused admission for this board and key. It is used
    // once, so a retry's second Enter waits like any other.
    for (Admitted* a = tAdmitted; a != nullptr; a = a->outer_) {
        if (&a->board_ == this && a->key_ == key && !a->used_) {
            a->used_ = true;
            return a->startedAt_;
        }
    }
    std::unique_lock lock(mutex_);
    PacingRule& rule = RuleLocked(key);
    for (;;) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const TimePoint now = Clock::now();
        if (rule.TryStart(now)) {
            return now;
        }
        std::optional<TimePoint> next = rule.NextStart();
        // Gives up when the next start falls after the deadline or the deadline has passed. With
        // no next start (all slots busy), it waits until the deadline.
        if ((next && *next > deadline) || now >= deadline) {
            return std::nullopt;
        }
        // Until that start comes, or a Finish frees a slot or moves it, or the stop.
        const std::uint64_t seen = finishes_;
        // seen lets the predicate tell a Finish from a spurious wake. A timeout or stop also
        // returns, and the loop checks again.
        changed_.wait_until(lock, stop, next.value_or(deadline), [&] { return finishes_ != seen; });
    }
}

void PacingBoard::Finish(const std::string& key, TimePoint startedAt, PacingOutcome outcome,
                         std::optional<Clock::duration> retryAfter) {
    {
        std::lock_guard lock(mutex_);
        RuleLocked(key).Finish(Clock::now(), startedAt, outcome, retryAfter);
        // Bumped under the lock before the notify, so a waiter that read finishes_ before waiting
        // sees it change.
        ++finishes_;
        Tally& tally = tallies_[key];
        switch (outcome) {
            case PacingOutcome::Good:
                ++tally.answered;
                break;
            case PacingOutcome::RateLimited:
                ++tally.refused;
                break;
            case PacingOutcome::TimedOut:
                ++tally.timedOut;
                break;
            case PacingOutcome::Neutral:
                break;
        }
    }
    // Notified after mutex_ is released, so woken waiters can take it at once.
    changed_.notify_all();
    // Called under the lock, so that once Unsubscribe returns no call is running.
    std::lock_guard lock(listenersMutex_);
    // Listeners run with listenersMutex_ held, so a Subscribe or Unsubscribe from inside one would
    // block on it.
    for (const auto& [id, listener] : listeners_) {
        listener();
    }
}

PacingBoard::Admitted::Admitted(PacingBoard& board, std::string key, TimePoint startedAt)
    : board_(board), key_(std::move(key)), startedAt_(startedAt), outer_(tAdmitted) {
    tAdmitted = this;
}

PacingBoard::Admitted::~Admitted() {
    // Restores the outer admission before finishing, so this one is no longer found by a later
    // Enter on the thread.
    tAdmitted = outer_;
    if (!used_) {
        // The layer decided without asking the server: the slot is free again.
        board_.Finish(key_, startedAt_, PacingOutcome::Neutral);
    }
}

std::uint64_t PacingBoard::Subscribe(std::function<void()> onChange) {
    std::lock_guard lock(listenersMutex_);
    // Ids start at 1 and never repeat, so an old id cannot remove a newer listener.
    std::uint64_t id = nextListener_++;
    listeners_[id] = std::move(onChange);
    return id;
}

void PacingBoard::Unsubscribe(std::uint64_t id) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(id);
}

double PacingBoard::RateOf(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = rules_.find(key);
    // An unknown key gives the table's start rate without creating a rule.
    return it == rules_.end() ? table_.LimitsFor(key).startRate : it->second->Rate();
}

std::vector<ServerPace> PacingBoard::Report() const {
    std::lock_guard lock(mutex_);
    std::vector<ServerPace> report;
    // Only servers that have had at least one Finish appear; a server registered but never
    // finished is left out.
    for (const auto& [key, tally] : tallies_) {
        ServerPace pace;
        pace.key = key;
        auto rule = rules_.find(key);
        pace.rate = rule == rules_.end() ? 0 : rule->second->Rate();
        pace.answered = tally.answered;
        pace.refused = tally.refused;
        pace.timedOut = tally.timedOut;
        report.push_back(std::move(pace));
    }
    return report;
}

std::map<std::string, double, std::less<>> PacingBoard::LearnedRates() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, double, std::less<>> rates;
    for (const auto& [key, rule] : rules_) {
        // KeptRate is empty for a rule that neither started from a kept rate nor set one in this
        // run, so such servers are not saved.
        if (std::optional<double> kept = rule->KeptRate()) {
            rates[key] = *kept;
        }
    }
    return rates;
}

}  // namespace vorquel::availability
