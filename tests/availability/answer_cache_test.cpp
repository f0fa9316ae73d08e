// How long answers are kept, and the SQLite file that keeps them across restarts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <sqlite3.h>

#include <limits>

#include "availability/answer_cache.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// A wall clock that moves only when told.
struct FakeClock {
    // Kept as a raw count in `system_clock` ticks, starting at a fixed 1'800'000'000 seconds so
    // every run computes the same expiry times.
    std::atomic<system_clock::rep> ticks{
        system_clock::time_point(1'800'000'000s).time_since_epoch().count()};
    AnswerCache::WallClock Fn() {
        // Captures `this`, so the clock must outlive every cache given this function; each
        // `Advance` is seen by the next `Get`.
        return [this] { return system_clock::time_point(system_clock::duration(ticks.load())); };
    }
    // `d.count()` is in the same tick unit as `ticks`, so adding raw counts is exact.
    void Advance(system_clock::duration d) { ticks += d.count(); }
};

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and different tests apart; `remove_all`
        // first clears whatever a crashed run left behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("answer_cache_test." + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string File(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST(AnswerCache, TakenLastsADayFreeTenMinutesUnknownNotAtAll) {
    struct Case {
        Verdict put;
        system_clock::duration stillThere;
        system_clock::duration gone;
    };
    // Each case checks the last second an answer is kept and the exact lifetime at which it is
    // gone: a Free put at T is read at T+9:59 and is absent at T+10:00.
    const Case cases[] = {
        {Verdict::Taken, 24h - 1s, 24h},
        {Verdict::Free, 10min - 1s, 10min},
    };
    for (const Case& c : cases) {
        // A fresh clock and cache per case, so one case's advances do not carry into the next.
        FakeClock clock;
        AnswerCache cache(clock.Fn());
        cache.Put("abc.com", c.put);
        clock.Advance(c.stillThere);
        EXPECT_EQ(cache.Get("abc.com"), c.put);
        EXPECT_EQ(cache.Get("abd.com"), std::nullopt);
        clock.Advance(c.gone - c.stillThere);
        EXPECT_EQ(cache.Get("abc.com"), std::nullopt);
    }
    FakeClock clock;
    AnswerCache cache(clock.Fn());
    cache.Put("abc.com", Verdict::Unknown);
    // Unknown is not stored at all: even an immediate `Get` finds nothing.
    EXPECT_EQ(cache.Get("abc.com"), std::nullopt);
}

TEST(AnswerCache, NewerAnswerReplacesTheOlder) {
    FakeClock clock;
    AnswerCache cache(clock.Fn());
    cache.Put("abc.com", Verdict::Free);
    cache.Put("abc.com", Verdict::Taken);
    // A Free would have expired by now, so reading Taken shows the second `Put` replaced both the
    // verdict and its lifetime.
    clock.Advance(11min);
    EXPECT_EQ(cache.Get("abc.com"), Verdict::Taken);
}

using AnswerCacheFile = TempDir;

TEST_F(AnswerCacheFile, AnswersSurviveARestartUntilTheyExpire) {
    FakeClock clock;
    std::string error;
    {
        AnswerCache cache(clock.Fn());
        // `Persist` comes before the puts, and the second cache reads them back, so answers put
        // after `Persist` reach the file.
        ASSERT_TRUE(cache.Persist(File("cache.db"), &error)) << error;
        cache.Put("abc.com", Verdict::Taken);
        cache.Put("abc.org", Verdict::Free);
        cache.Put("abc.cn", Verdict::Free);
        cache.Put("abc.cn", Verdict::Taken);
        cache.Put("abc.net", Verdict::Unknown);
    }
    // The same clock runs on across the three caches, so lifetimes count from the original puts,
    // not from each reload.
    clock.Advance(5min);
    {
        AnswerCache cache(clock.Fn());
        ASSERT_TRUE(cache.Persist(File("cache.db"), &error)) << error;
        EXPECT_EQ(cache.Get("abc.com"), Verdict::Taken);
        EXPECT_EQ(cache.Get("abc.org"), Verdict::Free);
        // The file keeps only the last verdict put for a domain.
        EXPECT_EQ(cache.Get("abc.cn"), Verdict::Taken);
        EXPECT_EQ(cache.Get("abc.net"), std::nullopt);
    }
    // Ten minutes after the puts, the Free has reached its lifetime while the Taken has most of a
    // day left.
    clock.Advance(5min);
    AnswerCache cache(clock.Fn());
    ASSERT_TRUE(cache.Persist(File("cache.db"), &error)) << error;
    EXPECT_EQ(cache.Get("abc.com"), Verdict::Taken);
    EXPECT_EQ(cache.Get("abc.org"), std::nullopt);
}

// A process that dies right after a Flush, without closing anything, still
// leaves every answer put before it in the file.
TEST_F(AnswerCacheFile, FlushedAnswersSurviveAnAbruptExit) {
    std::string path = File("cache.db");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default constructor uses the real clock; a day's lifetime for Taken is far longer
        // than the test.
        AnswerCache cache;
        std::string error;
        if (!cache.Persist(path, &error)) {
            // Exit code 3 marks a failed `Persist`, which the parent's exit-code check then
            // reports.
            _exit(3);
        }
        for (int i = 0; i < 20; ++i) {
            cache.Put("n" + std::to_string(i) + ".com", Verdict::Taken);
        }
        cache.Flush();
        _exit(0);  // no destructor, no close: as if killed
    }
    int status = 0;
    // The parent reaps the child before opening the file, so the child has finished writing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    AnswerCache cache;
    std::string error;
    ASSERT_TRUE(cache.Persist(path, &error)) << error;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(cache.Get("n" + std::to_string(i) + ".com"), Verdict::Taken) << i;
    }
}

TEST_F(AnswerCacheFile, UnusableFileIsAnErrorAndTheCacheStillWorksInMemory) {
    {
        std::ofstream junk(File("junk.db"));
        junk << "this is a text file, not a database, and long enough to have a header";
    }
    // One file that is not a database and one path in a directory that does not exist; each error
    // message must name the path.
    const std::string paths[] = {File("junk.db"), File("missing-dir/cache.db")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        AnswerCache cache;
        std::string error;
        EXPECT_FALSE(cache.Persist(path, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        cache.Put("abc.com", Verdict::Taken);
        EXPECT_EQ(cache.Get("abc.com"), Verdict::Taken);
    }
}

// Expiry times written into the file by something else (a clock set wrong,
// a hand edit, an older version that clamped to the longest lifetime): any
// value reads without overflow, none keeps an answer longer than its own
// kind's lifetime from now (a day for taken, ten minutes for free), and a
// time already past drops it.
TEST_F(AnswerCacheFile, FarFutureAndOddExpiryTimesAreClampedToTheirKindOnRead) {
    std::string path = File("cache.db");
    FakeClock clock;
    {
        AnswerCache cache(clock.Fn());
        std::string error;
        // The cache closes at the end of this scope, so the raw inserts below work on a table it
        // created and no longer holds open.
        ASSERT_TRUE(cache.Persist(path, &error)) << error;  // creates the table
    }
    // Whole seconds on the fake clock: 1'800'000'000 here.
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.Fn()().time_since_epoch()).count();
    struct Row {
        const char* domain;
        const char* status;
        long long expires;
    };
    const Row rows[] = {
        {"max.com", "taken", std::numeric_limits<long long>::max()},
        {"year-292277.com", "taken", 9'223'372'036'854LL},
        {"next-week.com", "taken", now + 7 * 24 * 3600},
        {"min.com", "taken", std::numeric_limits<long long>::min()},
        {"past.com", "taken", now - 1},
        {"free-max.com", "free", std::numeric_limits<long long>::max()},
        {"free-tomorrow.com", "free", now + 24 * 3600},
        {"free-past.com", "free", now - 1},
    };
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (const Row& r : rows) {
            // Three positional values: domain, status text, expiry in seconds; the SQL is built
            // only from the fixed rows above.
            std::string sql = "INSERT INTO answers VALUES ('" + std::string(r.domain) + "', '" +
                              r.status + "', " + std::to_string(r.expires) + ")";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        }
        sqlite3_close(db);
    }
    AnswerCache cache(clock.Fn());
    std::string error;
    ASSERT_TRUE(cache.Persist(path, &error)) << error;
    // Right after loading, far-future and odd expiries are still read as live, while the minimum
    // value and times already past are dropped.
    const char* const taken[] = {"max.com", "year-292277.com", "next-week.com"};
    const char* const free[] = {"free-max.com", "free-tomorrow.com"};
    for (const char* kept : taken) {
        EXPECT_EQ(cache.Get(kept), Verdict::Taken) << kept;
    }
    for (const char* kept : free) {
        EXPECT_EQ(cache.Get(kept), Verdict::Free) << kept;
    }
    for (const char* gone : {"min.com", "past.com", "free-past.com"}) {
        EXPECT_EQ(cache.Get(gone), std::nullopt) << gone;
    }
    // Even free rows stored with the maximum value or a day ahead are gone after ten minutes,
    // because reading capped them at now plus ten minutes.
    clock.Advance(10min + 1s);
    for (const char* kept : taken) {
        EXPECT_EQ(cache.Get(kept), Verdict::Taken) << kept;
    }
    for (const char* gone : free) {
        EXPECT_EQ(cache.Get(gone), std::nullopt) << gone << " outlived ten minutes";
    }
    // Now 24h + 1s after loading, past the one-day cap, so even next-week.com is gone.
    clock.Advance(24h - 10min);
    for (const char* gone : taken) {
        EXPECT_EQ(cache.Get(gone), std::nullopt) << gone;
    }
}

}  // namespace
}  // namespace vorquel::availability
