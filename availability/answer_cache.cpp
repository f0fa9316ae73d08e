/*
 * Keeps verdicts per domain in a map guarded by one mutex, each with an expiry taken from the
 * clock given at construction, and mirrors every kept Put to an AnswerFile when one is attached.
 * Persist closes any file in use, opens the new one and merges its live answers over the map.
 * Close and the destructor detach the file under the lock and close it outside, so joining the
 * writer never holds the cache's mutex.
 */
#include "availability/answer_cache.h"

namespace vorquel::availability {

using std::chrono::system_clock;

// An empty clock falls back to system_clock::now, so clock_ is always callable.
AnswerCache::AnswerCache(WallClock clock, Lifetimes lifetimes)
    : clock_(clock ? std::move(clock) : WallClock(&system_clock::now)), lifetimes_(lifetimes) {}

AnswerCache::~AnswerCache() {
    Close();
}

bool AnswerCache::Persist(const std::string& path, std::string* error,
                          std::function<bool()> stopWaiting) {
    Close();
    AnswerFileSettings settings;
    settings.lifetimes = lifetimes_;
    settings.stopWaiting = std::move(stopWaiting);
    std::vector<StoredAnswer> live;
    std::shared_ptr<AnswerFile> file = AnswerFile::Open(path, settings, clock_(), &live, error);
    if (!file) {
        return false;
    }
    std::lock_guard lock(mutex_);
    for (StoredAnswer& a : live) {
        entries_.insert_or_assign(std::move(a.domain), Entry{a.verdict, a.expires});
    }
    file_ = std::move(file);
    return true;
}

std::optional<Verdict> AnswerCache::Get(std::string_view domain) {
    auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(domain));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    // An entry expiring exactly now counts as gone; expired entries are removed only when they are
    // looked up.
    if (it->second.expires <= now) {
        entries_.erase(it);
        return std::nullopt;
    }
    return it->second.verdict;
}

void AnswerCache::Put(std::string_view domain, Verdict verdict) {
    if (verdict == Verdict::Unknown) {
        return;
    }
    // With the default lifetimes, a Taken put at time t expires at t + 24 h and a Free one at t +
    // 10 min.
    Entry entry{verdict,
                clock_() + (verdict == Verdict::Free ? lifetimes_.free : lifetimes_.taken)};
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(domain), entry);
    if (file_) {
        file_->Add({std::string(domain), entry.verdict, entry.expires});
    }
}

void AnswerCache::Flush() {
    std::shared_ptr<AnswerFile> file;
    {
        std::lock_guard lock(mutex_);
        file = file_;
    }
    if (file) {
        file->Flush();
    }
}

void AnswerCache::Close() {
    std::shared_ptr<AnswerFile> file;
    {
        std::lock_guard lock(mutex_);
        file.swap(file_);
    }
    if (file) {
        file->Close();
    }
}

}  // namespace vorquel::availability
