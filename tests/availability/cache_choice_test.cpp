// Which cache file a run uses, what the cache makes of the path it is given,
// and how its writer keeps answers off the deciding threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sqlite3.h>

#include "availability/answer_file.h"
#include "availability/cache_choice.h"
#include "availability/cache_path.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CacheFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("cache_choice_test." + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Rows in the answers table, read by a connection of the test's own.
long long RowsIn(const std::string& path, const std::string& where = "1") {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        std::string sql = "SELECT count(*) FROM answers WHERE " + where;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            rows = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

using CachePath = CacheFolder;

// What is not a regular file never reaches SQLite (which would write its
// journal beside it); the message says to use --no-cache.
TEST_F(CachePath, AnythingButARegularFileIsRefusedBeforeSqliteSeesIt) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    fs::create_directories(Path("folder"));
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    struct Case {
        std::string path;
        const char* said;
    };
    const Case cases[] = {
        {"/dev/null", "is a character device, not a regular file"},
        {Path("pipe"), "is a named pipe, not a regular file"},
        {Path("folder"), "is a folder, not a regular file"},
        {Path("dangling"), "a symbolic link leads nowhere"},
        {Path("missing/cache.db"), "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(PrepareCacheFile(c.path, false, &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find("--no-cache"), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        for (const char* extra : {"-journal", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(c.path + extra)) << extra;
        }
    }
    EXPECT_FALSE(fs::exists(Path("nowhere")));
    EXPECT_FALSE(fs::exists(Path("missing")));
}

// A new cache file is the owner's alone, and so are the journal files SQLite
// adds beside it; a file that exists keeps the mode its owner gave it.
TEST_F(CachePath, NewFileIsPrivateAndAnExistingFileKeepsItsMode) {
    const mode_t oldMask = umask(0);  // the modes come from the code, not the mask
    std::string fresh = Path("fresh.db");
    std::string error;
    ASSERT_TRUE(PrepareCacheFile(fresh, false, &error)) << error;
    EXPECT_EQ(ModeOf(fresh), 0600u);
    {
        AnswerCache cache;
        ASSERT_TRUE(cache.Persist(fresh, &error)) << error;
        cache.Put("abc.com", Verdict::Taken);
        cache.Flush();
        for (const char* extra : {"-wal", "-shm"}) {
            EXPECT_EQ(ModeOf(fresh + extra), 0600u) << extra;
        }
    }

    std::string shared = Path("shared.db");
    std::ofstream(shared).close();
    ASSERT_EQ(chmod(shared.c_str(), 0640), 0);
    ASSERT_TRUE(PrepareCacheFile(shared, false, &error)) << error;
    EXPECT_EQ(ModeOf(shared), 0640u);
    umask(oldMask);
}

// The default cache: its folder and every missing folder above it made 0700.
TEST_F(CachePath, DefaultFileIsCreatedWithPrivateFolders) {
    const mode_t oldMask = umask(0);
    setenv("XDG_CACHE_HOME", Path("xdg/cache").c_str(), 1);
    EngineOptions options;
    std::string note;
    std::string error;
    std::shared_ptr<AnswerCache> cache = OpenAnswerCache(options, &note, &error);
    ASSERT_TRUE(cache) << error;
    std::string file = Path("xdg/cache/vorquel/answers.sqlite");
    EXPECT_EQ(note, "cache " + file);
    for (const char* folder : {"xdg", "xdg/cache", "xdg/cache/vorquel"}) {
        EXPECT_EQ(ModeOf(Path(folder)), 0700u) << folder;
    }
    EXPECT_EQ(ModeOf(file), 0600u);
    cache->Put("abc.com", Verdict::Free);
    cache->Close();
    EXPECT_EQ(RowsIn(file, "domain = 'abc.com' AND status = 'free'"), 1);
    umask(oldMask);

    // A file where a folder should be: the message names it and what to do.
    std::ofstream(Path("blocked")).close();
    setenv("XDG_CACHE_HOME", Path("blocked/cache").c_str(), 1);
    EXPECT_FALSE(OpenAnswerCache(options, &note, &error));
    EXPECT_NE(error.find("cannot create the folder " + Path("blocked")), std::string::npos)
        << error;
    EXPECT_NE(error.find("--no-cache"), std::string::npos) << error;
}

// Answers from servers the user named are not the registries' word for a
// later run: every endpoint option keeps the default file unread and
// unwritten, unless --cache names a file; --no-cache keeps none.
TEST_F(CachePath, EndpointOptionsLeaveTheDefaultFileAlone) {
    setenv("XDG_CACHE_HOME", Path("xdg").c_str(), 1);
    struct Case {
        const char* option;
        void (*set)(EngineOptions*);
    };
    const Case cases[] = {
        {"--rdap-server", [](EngineOptions* o) { o->rdapServers = {".com=https://r.example/"}; }},
        {"--whois-server", [](EngineOptions* o) { o->whoisServers = {".com=127.0.0.1:43"}; }},
        {"--dns-server", [](EngineOptions* o) { o->dnsServers = {".com=127.0.0.1"}; }},
        {"--rdap-bootstrap", [](EngineOptions* o) { o->rdapBootstrapFile = "/tmp/b.json"; }},
        {"--whois-servers", [](EngineOptions* o) { o->whoisServersFile = "/tmp/w.conf"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EngineOptions options;
        c.set(&options);
        EXPECT_EQ(FirstEndpointOption(options), c.option);
        std::string note;
        std::string error;
        std::shared_ptr<AnswerCache> cache = OpenAnswerCache(options, &note, &error);
        ASSERT_TRUE(cache) << error;
        EXPECT_NE(note.find("memory only"), std::string::npos) << note;
        EXPECT_NE(note.find(c.option), std::string::npos) << note;
        cache->Put("abc.com", Verdict::Free);
        EXPECT_EQ(cache->Get("abc.com"), Verdict::Free);  // kept for the run
        cache->Close();
        EXPECT_FALSE(fs::exists(Path("xdg"))) << "the default cache was touched";

        options.cacheFile = Path("named.db");
        cache = OpenAnswerCache(options, &note, &error);
        ASSERT_TRUE(cache) << error;
        EXPECT_EQ(note, "cache " + options.cacheFile);
        cache->Put("abc.com", Verdict::Taken);
        cache->Close();
        EXPECT_EQ(RowsIn(options.cacheFile, "domain = 'abc.com'"), 1);
        fs::remove(options.cacheFile);
    }
    EngineOptions none;
    none.cache = false;
    std::string note;
    std::string error;
    ASSERT_TRUE(OpenAnswerCache(none, &note, &error));
    EXPECT_EQ(note, "answers kept in memory only");
    EXPECT_FALSE(fs::exists(Path("xdg")));
}

// Another program holding the file's write lock: the opening waits for it at
// most the lock wait, says so, and gives up at once when told to stop.
TEST_F(CacheFolder, LockedFileIsAnErrorThatSaysWhatToDoAndAStopEndsTheWait) {
    std::string path = Path("cache.db");
    {
        AnswerCache cache;
        std::string error;
        ASSERT_TRUE(cache.Persist(path, &error)) << error;  // a WAL cache file
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO answers VALUES ('x.com', 'taken', 0)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    struct Case {
        bool stop;
        const char* said;
    };
    for (const Case& c : {Case{false, "is in use by another program"},
                          Case{true, "stopped while waiting for the cache file"}}) {
        SCOPED_TRACE(c.said);
        AnswerFileSettings settings;
        settings.lockWait = 200ms;
        std::atomic<int> asked{0};
        if (c.stop) {
            settings.lockWait = 1h;  // only the stop can end this wait
            settings.stopWaiting = [&] { return ++asked >= 3; };
        }
        std::vector<StoredAnswer> live;
        std::string error;
        EXPECT_EQ(AnswerFile::Open(path, settings, std::chrono::system_clock::now(), &live, &error),
                  nullptr);
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        if (!c.stop) {
            EXPECT_NE(error.find("--no-cache"), std::string::npos) << error;
        }
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

// The deciding threads hand answers over and go on: while another program
// holds the file's write lock every Put still returns; once the lock is let
// go, the answers reach the file in a batch, beside the other program's.
TEST_F(CacheFolder, PutsNeverWaitForTheFileAndLandInBatches) {
    std::string path = Path("cache.db");
    AnswerFileSettings settings;
    settings.lockWait = 60s;
    std::vector<StoredAnswer> live;
    std::string error;
    std::unique_ptr<AnswerFile> file =
        AnswerFile::Open(path, settings, std::chrono::system_clock::now(), &live, &error);
    ASSERT_TRUE(file) << error;

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "BEGIN IMMEDIATE; INSERT INTO answers VALUES ('other.com', 'taken', "
                           "9999999999)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    auto expires = std::chrono::system_clock::now() + 1h;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    file->Add({"t" + std::to_string(t) + "n" + std::to_string(i) + ".com",
                               i % 2 ? Verdict::Free : Verdict::Taken, expires});
                }
            });
        }
    }  // every Add returned, with the lock still held
    EXPECT_EQ(file->Batches(), 0u);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    file->Flush();
    EXPECT_EQ(RowsIn(path), kThreads * kEach + 1);
    EXPECT_EQ(RowsIn(path, "status = 'free'"), kThreads * kEach / 2);
    EXPECT_GE(file->Batches(), 1u);
    EXPECT_LE(file->Batches(), 2u) << "the answers that waited go in one transaction";
    file->Close();
    file->Add({"late.com", Verdict::Taken, expires});  // after Close: dropped, no crash
    file->Flush();
    EXPECT_EQ(RowsIn(path, "domain = 'late.com'"), 0);
}

}  // namespace
}  // namespace vorquel::availability
