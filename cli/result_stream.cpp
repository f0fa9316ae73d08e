/*
 * Streams the rows of an unbounded list from a reader through the engine to the output, with all
 * state under one mutex. Push numbers each row, waits on roomChanged_ while pushed_ minus taken_
 * fills the window, and then does one of three things: it settles a never-asked row at once,
 * attaches the row to an open query with the same key, or opens a new query and returns it for the
 * engine. OnDecided turns the waiting rows into results and closes the query, and ReadyLocked
 * files each result by order mode and wakes the output through readyChanged_. TakeReady drains the
 * ready rows and advances taken_, which reopens room for Push.
 */
#include "cli/result_stream.h"

#include "availability/query_name.h"

namespace vorquel::cli {

ResultStream::ResultStream(ResultOrder order, std::size_t window)
    : order_(order), window_(std::max<std::size_t>(window, 1)) {}

std::optional<availability::DomainQuery> ResultStream::Push(DomainRow row, std::stop_token stop) {
    // The key is built before the lock is taken, and only for rows that will be asked.
    std::string key;
    if (!row.NeverAsked()) {
        std::optional<availability::QueryLabel> label = availability::ToQueryLabelUtf8(row.name);
        key = (label ? label->ascii : row.name) + row.suffix;
    }
    std::unique_lock lock(mutex_);
    // A stop ends this wait early, and the row below is still numbered and admitted.
    roomChanged_.wait(lock, stop, [&] { return pushed_ - taken_ < window_; });
    std::size_t r = pushed_++;
    if (row.NeverAsked()) {
        ++decided_;
        ReadyLocked(r, UnaskedRow(row));
        return std::nullopt;
    }
    // A row repeating an undecided domain joins that domain's open query. Once the query is
    // decided its key is erased, so a later repeat opens a fresh query.
    if (auto same = queryOf_.find(key); same != queryOf_.end()) {
        open_[same->second].rows.push_back(r);
        pending_.emplace(r, Pending{std::move(row), same->second});
        return std::nullopt;
    }
    // q counts the queries handed out so far. The engine must report this query under that same
    // index, because OnDecided looks it up in open_ by it.
    std::size_t q = queries_++;
    availability::DomainQuery query{row.name, row.suffix};
    queryOf_.emplace(key, q);
    open_.emplace(q, Query{std::move(key), {r}});
    pending_.emplace(r, Pending{std::move(row), q});
    return query;
}

void ResultStream::EndOfInput() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    readyChanged_.notify_all();
}

void ResultStream::Abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    readyChanged_.notify_all();
    roomChanged_.notify_all();
}

std::size_t ResultStream::ReadyCountLocked() const {
    return order_ == ResultOrder::Input ? inOrder_ : readyDone_.size();
}

void ResultStream::ReadyLocked(std::size_t row, RowResult result) {
    const std::size_t before = ReadyCountLocked();
    if (order_ == ResultOrder::Input) {
        aheadInOrder_.emplace(row, std::move(result));
        // In input order, taken_ + inOrder_ is the first row not yet counted as ready, and the
        // loop extends the gapless run. Example: with taken_ 10 and rows 10, 11 and 13 held,
        // inOrder_ becomes 2, and row 13 waits for row 12.
        while (aheadInOrder_.contains(taken_ + inOrder_)) {
            ++inOrder_;
        }
    } else {
        readyDone_.push_back(std::move(result));
    }
    // The output waits for a first row, then for a gathering's worth: wake
    // it for those, not for every row.
    const std::size_t now = ReadyCountLocked();
    // With kGatherRows at 512, a count going from 0 to 1 or from 511 to 512 wakes the output, but
    // one going from 1 to 2 does not.
    if ((before == 0 && now > 0) || (before < kGatherRows && now >= kGatherRows)) {
        readyChanged_.notify_all();
    }
}

void ResultStream::OnDecided(const availability::Decision& decision) {
    std::lock_guard lock(mutex_);
    auto query = open_.find(decision.index);
    // After Abandon, or for an index with no open query, the decision is dropped without touching
    // any count.
    if (abandoned_ || query == open_.end()) {
        return;
    }
    for (std::size_t r : query->second.rows) {
        auto slot = pending_.find(r);
        // Only rows still pending are decided, so no row is counted twice.
        if (slot == pending_.end()) {
            continue;
        }
        RowResult result = DecidedRow(slot->second.row.domain, decision);
        ++decided_;
        free_ += result.outcome == Outcome::Free ? 1 : 0;
        pending_.erase(slot);
        ReadyLocked(r, std::move(result));
    }
    // Erasing the key lets a later row for the same domain open a new query instead of attaching
    // to a closed one.
    queryOf_.erase(query->second.key);
    open_.erase(query);
}

std::vector<RowResult> ResultStream::TakeReady(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    readyChanged_.wait_until(lock, until, [&] {
        return ReadyCountLocked() > 0 || abandoned_ || (ended_ && taken_ == pushed_);
    });
    // Once a row is ready, the output waits up to kGatherTime more, never past until, for
    // kGatherRows rows. After EndOfInput or Abandon it takes what it has at once.
    if (ReadyCountLocked() > 0 && !abandoned_ && !ended_) {
        readyChanged_.wait_until(
            lock, std::min(until, std::chrono::steady_clock::now() + kGatherTime),
            [&] { return ReadyCountLocked() >= kGatherRows || abandoned_ || ended_; });
    }
    std::vector<RowResult> ready;
    if (order_ == ResultOrder::Input) {
        ready.reserve(inOrder_);
        // aheadInOrder_ is a sorted map, so its first inOrder_ entries are exactly the gapless run
        // from row taken_. Each one is moved out and taken_ advances, which keeps taken_ +
        // inOrder_ unchanged until inOrder_ reaches 0.
        for (; inOrder_ > 0; --inOrder_) {
            ready.push_back(std::move(aheadInOrder_.begin()->second));
            aheadInOrder_.erase(aheadInOrder_.begin());
            ++taken_;
        }
    } else {
        ready.assign(std::make_move_iterator(readyDone_.begin()),
                     std::make_move_iterator(readyDone_.end()));
        readyDone_.clear();
        taken_ += ready.size();
    }
    if (!ready.empty()) {
        // Taking rows frees room in the window, so a Push waiting for it is woken.
        roomChanged_.notify_all();
    }
    return ready;
}

std::size_t ResultStream::Rows() const {
    std::lock_guard lock(mutex_);
    return pushed_;
}

std::size_t ResultStream::Decided() const {
    std::lock_guard lock(mutex_);
    return decided_;
}

std::size_t ResultStream::FreeSoFar() const {
    std::lock_guard lock(mutex_);
    return free_;
}

bool ResultStream::AllTaken() const {
    std::lock_guard lock(mutex_);
    // False before EndOfInput even if every pushed row is taken, since more rows may still come.
    return ended_ && taken_ == pushed_;
}

}  // namespace vorquel::cli
