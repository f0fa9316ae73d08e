#include "availability/answer_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace vorquel::availability {
namespace {

using std::chrono::system_clock;

long long ToSeconds(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Seconds since the epoch as read from the file, kept within [now, latest]:
// any value converts without overflow, and no entry outlives the longest
// lifetime however far ahead the file says it expires.
system_clock::time_point ClampedExpiry(long long s, system_clock::time_point now,
                                       system_clock::time_point latest) {
    long long lo = ToSeconds(now);
    long long hi = ToSeconds(latest);
    return system_clock::time_point(std::chrono::seconds(std::clamp(s, lo, hi)));
}

const char* StatusWord(Verdict v) {
    return v == Verdict::Free ? "free" : "taken";
}

}  // namespace

AnswerCache::AnswerCache(WallClock clock, Lifetimes lifetimes)
    : clock_(clock ? std::move(clock) : WallClock(&system_clock::now)), lifetimes_(lifetimes) {}

AnswerCache::~AnswerCache() {
    CloseFile();
}

void AnswerCache::CloseFile() {
    std::lock_guard lock(fileMutex_);
    sqlite3_finalize(upsert_);
    upsert_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

bool AnswerCache::Persist(const std::string& path, std::string* error) {
    CloseFile();
    sqlite3* db = nullptr;
    auto fail = [&](const char* what) {
        *error = path + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return false;
    };
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return fail("cannot open the cache");
    }
    sqlite3_busy_timeout(db, 5000);
    // WAL keeps every committed transaction whole through a crash; full sync
    // makes a commit durable before the answer is used.
    const char* const setup[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL",
        "CREATE TABLE IF NOT EXISTS answers ("
        "  domain TEXT PRIMARY KEY,"
        "  status TEXT NOT NULL CHECK (status IN ('free', 'taken')),"
        "  expires INTEGER NOT NULL)",
    };
    for (const char* sql : setup) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            do {
                rc = sqlite3_step(statement);  // journal_mode answers with one row
            } while (rc == SQLITE_ROW);
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) {
            return fail("not a usable cache file");
        }
    }
    system_clock::time_point nowTime = clock_();
    system_clock::time_point latest = nowTime + std::max(lifetimes_.taken, lifetimes_.free);
    long long now = ToSeconds(nowTime);
    sqlite3_stmt* purge = nullptr;
    if (sqlite3_prepare_v2(db, "DELETE FROM answers WHERE expires <= ?1", -1, &purge, nullptr) !=
        SQLITE_OK) {
        return fail("cannot prepare");
    }
    sqlite3_bind_int64(purge, 1, now);
    int rc = sqlite3_step(purge);
    sqlite3_finalize(purge);
    if (rc != SQLITE_DONE) {
        return fail("cannot drop old answers");
    }
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT domain, status, expires FROM answers", -1, &select,
                           nullptr) != SQLITE_OK) {
        return fail("cannot prepare");
    }
    std::unordered_map<std::string, Entry> loaded;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        const unsigned char* domain = sqlite3_column_text(select, 0);
        const unsigned char* status = sqlite3_column_text(select, 1);
        if (domain == nullptr || status == nullptr) {
            continue;
        }
        Verdict v = std::string_view(reinterpret_cast<const char*>(status)) == "free"
                        ? Verdict::Free
                        : Verdict::Taken;
        loaded[reinterpret_cast<const char*>(domain)] =
            Entry{v, ClampedExpiry(sqlite3_column_int64(select, 2), nowTime, latest)};
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        return fail("cannot read the cache");
    }
    sqlite3_stmt* upsert = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO answers (domain, status, expires) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (domain) DO UPDATE SET status = excluded.status, "
                           "expires = excluded.expires",
                           -1, &upsert, nullptr) != SQLITE_OK) {
        return fail("cannot prepare");
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& [domain, entry] : loaded) {
            entries_.insert_or_assign(domain, entry);
        }
    }
    std::lock_guard lock(fileMutex_);
    db_ = db;
    upsert_ = upsert;
    return true;
}

std::optional<Verdict> AnswerCache::Get(std::string_view domain) {
    auto now = clock_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(domain));
    if (it == entries_.end()) {
        return std::nullopt;
    }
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
    Entry entry{verdict,
                clock_() + (verdict == Verdict::Free ? lifetimes_.free : lifetimes_.taken)};
    {
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(std::string(domain), entry);
    }
    Write(domain, entry);
}

void AnswerCache::Write(std::string_view domain, const Entry& entry) {
    std::lock_guard lock(fileMutex_);
    if (upsert_ == nullptr) {
        return;
    }
    sqlite3_bind_text(upsert_, 1, domain.data(), static_cast<int>(domain.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert_, 2, StatusWord(entry.verdict), -1, SQLITE_STATIC);
    sqlite3_bind_int64(upsert_, 3, ToSeconds(entry.expires));
    // One statement outside BEGIN is one transaction of its own.
    int rc = sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    sqlite3_clear_bindings(upsert_);
    if (rc != SQLITE_DONE && !reportedWriteError_) {
        // The answer stays in memory; the file just misses it.
        std::fprintf(stderr, "vorquel: cannot write the cache file: %s\n", sqlite3_errmsg(db_));
        reportedWriteError_ = true;
    }
}

}  // namespace vorquel::availability
