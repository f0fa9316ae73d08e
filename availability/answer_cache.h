// Answers already known, so that a repeated name is not asked again: taken
// for a day, free for ten minutes, unknown never kept. Optionally kept in a
// SQLite file across restarts.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "availability/evidence.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorquel::availability {

struct CacheLifetimes {
    std::chrono::seconds taken = std::chrono::hours(24);
    std::chrono::seconds free = std::chrono::minutes(10);
};

class AnswerCache {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using Lifetimes = CacheLifetimes;

    // clock: wall-clock time (entries in the file outlive the process); the
    // system clock when empty.
    AnswerCache() : AnswerCache(WallClock()) {}
    explicit AnswerCache(WallClock clock, Lifetimes lifetimes = Lifetimes());
    ~AnswerCache();
    AnswerCache(const AnswerCache&) = delete;
    AnswerCache& operator=(const AnswerCache&) = delete;

    // Keeps the answers in a SQLite file from now on (created when missing)
    // and takes in the live entries it already holds; an expiry further ahead
    // than the longest lifetime (a clock set wrong, a hand-edited file) is
    // cut to that lifetime from now. Every answer is written
    // in its own committed transaction (WAL journal, full sync), so a crash
    // loses at most the answer being written. false and a message when the
    // file cannot be opened or is not a cache file.
    bool Persist(const std::string& path, std::string* error);

    // The domain is the query form: lower case, A-label.
    std::optional<Verdict> Get(std::string_view domain);
    // Unknown is not kept.
    void Put(std::string_view domain, Verdict verdict);

  private:
    struct Entry {
        Verdict verdict;
        std::chrono::system_clock::time_point expires;
    };
    void Write(std::string_view domain, const Entry& entry);
    void CloseFile();

    WallClock clock_;
    Lifetimes lifetimes_;
    std::mutex mutex_;  // guards entries_
    std::unordered_map<std::string, Entry> entries_;
    std::mutex fileMutex_;  // guards the connection and its statement
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    bool reportedWriteError_ = false;
};

}  // namespace vorquel::availability
