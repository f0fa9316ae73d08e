// Answers already known, so that a repeated name is not asked again: taken
// for a day, free for ten minutes, unknown never kept. Optionally kept in a
// SQLite file across restarts, written behind the deciding threads' backs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "availability/answer_file.h"
#include "availability/evidence.h"

namespace vorquel::availability {

class AnswerCache {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    using Lifetimes = CacheLifetimes;

    // clock: wall-clock time (entries in the file outlive the process); the
    // system clock when empty.
    AnswerCache() : AnswerCache(WallClock()) {}
    explicit AnswerCache(WallClock clock, Lifetimes lifetimes = Lifetimes());
    ~AnswerCache();  // Close()
    AnswerCache(const AnswerCache&) = delete;
    AnswerCache& operator=(const AnswerCache&) = delete;

    // Keeps the answers in a SQLite file from now on (created when missing)
    // and takes in the live entries it already holds, each expiry cut to its
    // own kind's lifetime from now (a clock set wrong, a hand-edited file).
    // Answers are written in batches by a thread of the file's own (WAL
    // journal, full sync): a crash loses at most the answers not yet
    // flushed. false and a message when the file cannot be opened, is not a
    // cache file, or stays locked; the cache then works in memory.
    // stopWaiting: see AnswerFileSettings.
    bool Persist(const std::string& path, std::string* error,
                 std::function<bool()> stopWaiting = {});

    // The domain is the query form: lower case, A-label.
    std::optional<Verdict> Get(std::string_view domain);
    // Unknown is not kept. Returns at once; the file gets it soon after.
    void Put(std::string_view domain, Verdict verdict);

    // Returns once every answer put so far is in the file.
    void Flush();
    // Flush, then closes the file; the cache goes on in memory.
    void Close();

  private:
    struct Entry {
        Verdict verdict;
        std::chrono::system_clock::time_point expires;
    };

    WallClock clock_;
    Lifetimes lifetimes_;
    std::mutex mutex_;  // guards entries_ and file_
    std::unordered_map<std::string, Entry> entries_;
    std::shared_ptr<AnswerFile> file_;
};

}  // namespace vorquel::availability
