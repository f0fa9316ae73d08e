/*
 * Owns one SQLite connection to the cache file and a writer thread. Open sets up the file, deletes
 * the expired rows, reads the rest into *live with clamped expiries, prepares the upsert and only
 * then starts the writer. Add queues answers under mutex_; WriterLoop takes the whole queue,
 * writes it as one transaction outside the lock and counts handled_ against added_, which Flush
 * waits on. Close sets closing_ and joins the writer once the queue is drained; the destructor
 * then releases the statement and the connection.
 */
#include "availability/answer_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vorquel::availability {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// The pause between lock retries in OnBusy; with the default lockWait of 5000 ms that allows up to
// 500 sleeps.
constexpr auto kBusyStep = 10ms;

long long ToSeconds(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Seconds since the epoch as read from the file, kept within [now, latest]:
// any value converts without overflow.
system_clock::time_point ClampedExpiry(long long s, system_clock::time_point now,
                                       system_clock::time_point latest) {
    // Example with the default lifetimes: a free row stored with an expiry a year ahead is read
    // back as now + 10 min.
    return system_clock::time_point(
        std::chrono::seconds(std::clamp(s, ToSeconds(now), ToSeconds(latest))));
}

const char* StatusWord(Verdict v) {
    // Anything other than Free is written as "taken"; AnswerCache::Put drops Unknown before it
    // reaches the file.
    return v == Verdict::Free ? "free" : "taken";
}

// The program's own name for messages printed from here (the check service
// or the command line).
const char* ProgramName() {
    return program_invocation_short_name;
}

bool Run(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        do {
            rc = sqlite3_step(statement);  // journal_mode answers with one row
        } while (rc == SQLITE_ROW);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

}  // namespace

AnswerFile::AnswerFile(std::string path, const AnswerFileSettings& settings)
    : path_(std::move(path)), settings_(settings) {}

// SQLite passes the number of earlier calls for the same wait; 0 makes the blocked call fail with
// SQLITE_BUSY, 1 retries it. The stop check and the one-time notice apply only while Open runs.
int AnswerFile::OnBusy(void* self, int attempts) {
    auto* file = static_cast<AnswerFile*>(self);
    if (file->opening_) {
        if (file->settings_.stopWaiting && file->settings_.stopWaiting()) {
            file->stoppedWaiting_ = true;
            return 0;
        }
        if (!file->saidWaiting_) {
            file->saidWaiting_ = true;
            // The wait can be long: say why nothing happens.
            std::fprintf(stderr,
                         "%s: waiting for the cache file %s, which another program is using\n",
                         ProgramName(), file->path_.c_str());
        }
    }
    // Example: with lockWait 5000 ms, the call with attempts 500 gives up after about five seconds
    // of 10 ms sleeps.
    if (attempts * kBusyStep >= file->settings_.lockWait) {
        return 0;
    }
    std::this_thread::sleep_for(kBusyStep);
    return 1;
}

std::unique_ptr<AnswerFile> AnswerFile::Open(const std::string& path,
                                             const AnswerFileSettings& settings,
                                             system_clock::time_point now,
                                             std::vector<StoredAnswer>* live, std::string* error) {
    // new is used here because the constructor is private.
    std::unique_ptr<AnswerFile> file(new AnswerFile(path, settings));
    // A reference to db_, so the handle that sqlite3_open_v2 writes belongs to the file object and
    // is closed by its destructor when fail returns nullptr.
    sqlite3*& db = file->db_;
    auto fail = [&](const std::string& what) {
        // sqlite3_open_v2 leaves the handle null only when it could not allocate a connection,
        // hence SQLITE_NOMEM.
        int code = db ? sqlite3_errcode(db) : SQLITE_NOMEM;
        // Checked first because a stopped wait also leaves SQLITE_BUSY as the error code.
        if (file->stoppedWaiting_) {
            *error = "stopped while waiting for the cache file " + path;
        } else if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            *error = "the cache file " + path + " is in use by another program (waited " +
                     std::to_string(settings.lockWait.count() / 1000) +
                     " s); try again once it ends, or give --cache OTHER-FILE or --no-cache";
        } else if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            *error = path + " is not a cache file (" + sqlite3_errstr(code) +
                     "); give --cache with another file, or --no-cache";
        } else {
            *error = "cannot " + what + " the cache file " + path + ": " +
                     (db ? sqlite3_errmsg(db) : "out of memory") +
                     "; give --cache with another file, or --no-cache";
        }
        return nullptr;
    };
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return fail("open");
    }
    sqlite3_busy_handler(db, &AnswerFile::OnBusy, file.get());
    // WAL keeps every committed batch whole through a crash, and lets other
    // programs read the file while a batch is written; full sync makes a
    // commit durable.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                            "CREATE TABLE IF NOT EXISTS answers ("
                            "  domain TEXT PRIMARY KEY,"
                            "  status TEXT NOT NULL CHECK (status IN ('free', 'taken')),"
                            "  expires INTEGER NOT NULL)"}) {
        if (!Run(db, sql)) {
            return fail("set up");
        }
    }
    // Expired rows are deleted in the file before reading, so they are neither returned nor kept.
    sqlite3_stmt* purge = nullptr;
    if (sqlite3_prepare_v2(db, "DELETE FROM answers WHERE expires <= ?1", -1, &purge, nullptr) !=
        SQLITE_OK) {
        return fail("read");
    }
    sqlite3_bind_int64(purge, 1, ToSeconds(now));
    int rc = sqlite3_step(purge);
    sqlite3_finalize(purge);
    if (rc != SQLITE_DONE) {
        return fail("clean up");
    }
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT domain, status, expires FROM answers", -1, &select,
                           nullptr) != SQLITE_OK) {
        return fail("read");
    }
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        const unsigned char* domain = sqlite3_column_text(select, 0);
        const unsigned char* status = sqlite3_column_text(select, 1);
        // A row with a NULL domain or status cannot become an answer; it is passed over and the
        // other rows are still read.
        if (domain == nullptr || status == nullptr) {
            continue;
        }
        // Only the exact text "free" reads as Free; any other status reads as Taken.
        Verdict v = std::string_view(reinterpret_cast<const char*>(status)) == "free"
                        ? Verdict::Free
                        : Verdict::Taken;
        auto lifetime = v == Verdict::Free ? settings.lifetimes.free : settings.lifetimes.taken;
        // Example with the defaults: a taken row expiring 48 h ahead comes back expiring at now +
        // 24 h.
        live->push_back({reinterpret_cast<const char*>(domain), v,
                         ClampedExpiry(sqlite3_column_int64(select, 2), now, now + lifetime)});
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        return fail("read");
    }
    // For a domain already in the file, the upsert replaces that row, so each domain keeps one row
    // holding its newest verdict and expiry.
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO answers (domain, status, expires) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (domain) DO UPDATE SET status = excluded.status, "
                           "expires = excluded.expires",
                           -1, &file->upsert_, nullptr) != SQLITE_OK) {
        return fail("prepare");
    }
    // Set before the writer starts, so later busy waits neither ask stopWaiting nor print the
    // notice.
    file->opening_ = false;
    // The thread holds a raw pointer; the destructor's Close joins it before the statement and
    // connection are released.
    file->writer_ = std::thread([f = file.get()] { f->WriterLoop(); });
    return file;
}

// Close runs first so the writer is done with upsert_ and db_ before they are freed.
AnswerFile::~AnswerFile() {
    Close();
    sqlite3_finalize(upsert_);
    sqlite3_close(db_);
}

void AnswerFile::Add(StoredAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        // Once Close has begun, answers are dropped without raising added_, so Flush never waits
        // for them.
        if (closing_) {
            return;
        }
        pending_.push_back(std::move(answer));
        ++added_;
    }
    wake_.notify_one();
}

void AnswerFile::Flush() {
    std::unique_lock lock(mutex_);
    // Only answers added before this point are waited for. writerDone_ also releases the wait once
    // the writer has ended.
    const std::uint64_t target = added_;
    written_.wait(lock, [&] { return handled_ >= target || writerDone_; });
}

void AnswerFile::Close() {
    // Serialises callers; a second Close finds writer_ no longer joinable and returns.
    std::lock_guard closing(closeMutex_);
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) {
        writer_.join();  // the writer drains what is pending first
    }
}

std::uint64_t AnswerFile::Batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

// Takes everything pending at once: while one batch is being committed the
// next gathers, so the batches grow with the rate of answers and an answer
// never waits for a timer.
void AnswerFile::WriterLoop() {
    std::vector<StoredAnswer> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        // With closing_ set and answers still pending, the loop keeps writing, so the queue is
        // drained before the writer exits.
        wake_.wait(lock, [&] { return !pending_.empty() || closing_; });
        if (pending_.empty()) {
            writerDone_ = true;  // closing, and everything is written
            written_.notify_all();
            return;
        }
        // The swap gives the whole queue to the writer and leaves pending_ empty, so Add fills a
        // new queue while this batch is written.
        batch.swap(pending_);
        lock.unlock();
        bool committed = WriteBatch(batch);
        lock.lock();
        // handled_ rises even for a failed batch, so Flush also returns after a refused write;
        // only batches_ counts commits.
        handled_ += batch.size();
        batches_ += committed ? 1 : 0;
        batch.clear();
        written_.notify_all();
    }
}

bool AnswerFile::WriteBatch(const std::vector<StoredAnswer>& batch) {
    // IMMEDIATE takes the write lock first, so two programs sharing the file
    // queue on it (the busy handler waits) instead of failing halfway.
    if (!Run(db_, "BEGIN IMMEDIATE")) {
        ReportWriteError("cannot write to");
        return false;
    }
    for (const StoredAnswer& a : batch) {
        // SQLITE_STATIC is enough because batch outlives the step, and the bindings are cleared
        // right after it.
        sqlite3_bind_text(upsert_, 1, a.domain.data(), static_cast<int>(a.domain.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(upsert_, 2, StatusWord(a.verdict), -1, SQLITE_STATIC);
        sqlite3_bind_int64(upsert_, 3, ToSeconds(a.expires));
        int rc = sqlite3_step(upsert_);
        // Reset and cleared before rc is checked, so the statement is ready for the next row or
        // batch whatever happened.
        sqlite3_reset(upsert_);
        sqlite3_clear_bindings(upsert_);
        if (rc != SQLITE_DONE) {
            ReportWriteError("cannot write to");
            // The rollback also drops the rows of this batch written before the failing one, so
            // the whole batch misses the file.
            Run(db_, "ROLLBACK");
            return false;
        }
    }
    if (!Run(db_, "COMMIT")) {
        ReportWriteError("cannot write to");
        Run(db_, "ROLLBACK");
        return false;
    }
    return true;
}

void AnswerFile::ReportWriteError(const std::string& what) {
    // Only the first failure is printed, so a file that keeps refusing writes gives one line
    // rather than one per batch.
    if (reportedWriteError_) {
        return;
    }
    // The answers stay in memory for this run; the file just misses them.
    reportedWriteError_ = true;
    std::fprintf(stderr,
                 "%s: %s the cache file %s (%s); this run's answers are kept in memory only\n",
                 ProgramName(), what.c_str(), path_.c_str(), sqlite3_errmsg(db_));
}

}  // namespace vorquel::availability
