// The SQLite file that keeps decided answers across runs. Answers are handed
// to a writer thread of its own and written in batches, one transaction per
// batch, so the threads that decide never wait on the disk; Flush and Close
// make every answer handed over so far reach the file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "availability/evidence.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorquel::availability {

struct CacheLifetimes {
    std::chrono::seconds taken = std::chrono::hours(24);
    std::chrono::seconds free = std::chrono::minutes(10);
};

struct StoredAnswer {
    std::string domain;
    Verdict verdict = Verdict::Unknown;
    std::chrono::system_clock::time_point expires;
};

struct AnswerFileSettings {
    CacheLifetimes lifetimes;
    // How long to wait for another program that holds the file's lock.
    std::chrono::milliseconds lockWait{5000};
    // Asked while waiting for the lock at opening: true gives up at once (a
    // stop signal arrived; the user wants out, not a cache).
    std::function<bool()> stopWaiting;
};

class AnswerFile {
  public:
    // Opens (or creates) the cache file at path, drops the expired answers
    // and gives the live ones in *live, each expiry kept within its own
    // kind's lifetime from now (a clock set wrong or a hand-edited file never
    // keeps a free answer past its ten minutes). Nothing and a message that
    // says what to do when the file is unusable, locked or the wait stopped.
    static std::unique_ptr<AnswerFile> Open(const std::string& path,
                                            const AnswerFileSettings& settings,
                                            std::chrono::system_clock::time_point now,
                                            std::vector<StoredAnswer>* live, std::string* error);
    ~AnswerFile();  // Close()
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;

    // Hands an answer to the writer; returns at once.
    void Add(StoredAnswer answer);
    // Returns once every answer added before the call is written (or, when
    // the file refused it, reported).
    void Flush();
    // Flush, then ends the writer and closes the file. Later Adds are dropped.
    void Close();

    // Transactions committed so far (for tests and benchmarks).
    std::uint64_t Batches() const;

  private:
    AnswerFile(std::string path, const AnswerFileSettings& settings);
    void WriterLoop();
    bool WriteBatch(const std::vector<StoredAnswer>& batch);
    void ReportWriteError(const std::string& what);
    static int OnBusy(void* self, int attempts);

    std::string path_;
    AnswerFileSettings settings_;
    bool opening_ = true;  // stopWaiting applies only while opening
    bool stoppedWaiting_ = false;
    bool saidWaiting_ = false;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    bool reportedWriteError_ = false;

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<StoredAnswer> pending_;
    std::uint64_t added_ = 0;
    std::uint64_t handled_ = 0;
    std::uint64_t batches_ = 0;
    bool closing_ = false;
    bool writerDone_ = false;
    std::thread writer_;
    std::mutex closeMutex_;  // one Close at a time
};

}  // namespace vorquel::availability
