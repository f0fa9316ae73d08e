/*
 * Holds every row of a fixed list up front and turns the engine's per-query decisions into output
 * rows. The constructor folds rows whose domain converts to the same A-label and suffix into one
 * query, and records which rows each query feeds. OnDecided, called from the engine's threads,
 * fills those rows under the mutex and wakes waiters on the condition variable. The output then
 * drains rows either in input order with TakeReady, tracked by next_, or in decision order with
 * TakeDecided, tracked by decidedTaken_ over decidedOrder_. Decided and FreeSoFar feed a progress
 * display.
 */
#include "cli/result_board.h"

#include <unordered_map>

#include "availability/query_name.h"

namespace vorquel::cli {

std::string_view OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Free:
            return "free";
        case Outcome::Taken:
            return "taken";
        case Outcome::Unknown:
            return "unknown";
        case Outcome::Invalid:
            return "invalid";
    }
    // Reached only when the value is none of the four enumerators, since the switch returns for
    // each named one.
    return "unknown";
}

RowResult DecidedRow(const std::string& domain, const availability::Decision& decision) {
    using availability::Verdict;
    const availability::Evidence& e = decision.evidence;
    RowResult result;
    result.domain = domain;
    result.ascii = decision.asciiDomain;
    // Any verdict other than Free or Taken becomes Unknown, so a decided row is never Invalid;
    // Invalid comes only from UnaskedRow.
    result.outcome = e.verdict == Verdict::Free    ? Outcome::Free
                     : e.verdict == Verdict::Taken ? Outcome::Taken
                                                   : Outcome::Unknown;
    result.source = std::string(availability::LayerName(e.layer));
    result.reason = availability::ReasonWords(e);
    result.detail = e.detail;
    return result;
}

RowResult UnaskedRow(const DomainRow& row) {
    RowResult result;
    result.domain = row.domain;
    // A row with an invalid message becomes Invalid and reports that message; otherwise it is
    // Unknown with the unasked text as its reason. ascii stays empty either way, which RowJson
    // writes as null.
    result.outcome = row.invalid.empty() ? Outcome::Unknown : Outcome::Invalid;
    result.source = std::string(availability::LayerName(availability::Layer::None));
    result.reason = row.invalid.empty() ? row.unasked : row.invalid;
    return result;
}

ResultBoard::ResultBoard(std::vector<DomainRow> rows) {
    std::unordered_map<std::string, std::size_t> queryOf;  // A-label domain -> query
    rows_.reserve(rows.size());
    for (DomainRow& row : rows) {
        Slot slot;
        slot.row = std::move(row);
        // Never-asked rows are settled here, before any decision can arrive, so they count toward
        // decided_ but never free_, and they come first in decidedOrder_.
        if (slot.row.NeverAsked()) {
            slot.ready = true;
            slot.result = UnaskedRow(slot.row);
            decidedOrder_.push_back(rows_.size());
            ++decided_;
        } else {
            std::optional<availability::QueryLabel> label =
                availability::ToQueryLabelUtf8(slot.row.name);
            // When the label does not convert, the raw name stands in for the A-label, so such
            // rows are grouped only with rows spelled the same way.
            std::string key = (label ? label->ascii : slot.row.name) + slot.row.suffix;
            // emplace keeps the first index for a repeated key. A new query's index is
            // queries_.size() before the push, which is the position the engine reports back as
            // Decision::index.
            auto [it, added] = queryOf.emplace(key, queries_.size());
            if (added) {
                queries_.push_back({slot.row.name, slot.row.suffix});
                rowsOfQuery_.emplace_back();
            }
            slot.query = it->second;
            rowsOfQuery_[slot.query].push_back(rows_.size());
        }
        rows_.push_back(std::move(slot));
    }
}

std::vector<availability::DomainQuery> ResultBoard::Queries() const {
    return queries_;
}

void ResultBoard::OnDecided(const availability::Decision& decision) {
    // An index outside the batch is ignored instead of being read out of range.
    if (decision.index >= rowsOfQuery_.size()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        for (std::size_t r : rowsOfQuery_[decision.index]) {
            Slot& slot = rows_[r];
            // A row that is already ready is skipped, so a repeated decision for one query neither
            // overwrites its result nor counts it twice.
            if (slot.ready) {
                continue;
            }
            slot.ready = true;
            slot.result = DecidedRow(slot.row.domain, decision);
            decidedOrder_.push_back(r);
            ++decided_;
            free_ += slot.result.outcome == Outcome::Free ? 1 : 0;
        }
    }
    // Notified after the lock is released, so woken waiters do not block straight away on the
    // mutex.
    changed_.notify_all();
}

std::vector<RowResult> ResultBoard::TakeReady(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    // The predicate also holds once every row is taken, so a drained board returns an empty list
    // at once instead of sleeping until the deadline.
    changed_.wait_until(lock, until, [&] { return next_ == rows_.size() || rows_[next_].ready; });
    std::vector<RowResult> ready;
    while (next_ < rows_.size() && rows_[next_].ready) {
        // The result is moved out and the slot's copy is left empty, which is why a board serves
        // TakeReady or TakeDecided but not both.
        ready.push_back(std::move(rows_[next_].result));
        ++next_;
    }
    return ready;
}

std::vector<ResultBoard::Placed> ResultBoard::TakeDecided(
    std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] {
        // The second condition holds once every row has been given, so a finished board returns an
        // empty vector at once.
        return decidedTaken_ < decidedOrder_.size() || decidedTaken_ == rows_.size();
    });
    std::vector<Placed> decided;
    for (; decidedTaken_ < decidedOrder_.size(); ++decidedTaken_) {
        std::size_t r = decidedOrder_[decidedTaken_];
        // Copied rather than moved, so the slot keeps its result.
        decided.push_back({r, rows_[r].result});
    }
    return decided;
}

bool ResultBoard::AllDecidedTaken() const {
    std::lock_guard lock(mutex_);
    return decidedTaken_ == rows_.size();
}

std::size_t ResultBoard::Decided() const {
    std::lock_guard lock(mutex_);
    return decided_;
}

std::size_t ResultBoard::FreeSoFar() const {
    std::lock_guard lock(mutex_);
    return free_;
}

bool ResultBoard::AllTaken() const {
    std::lock_guard lock(mutex_);
    return next_ == rows_.size();
}

}  // namespace vorquel::cli
