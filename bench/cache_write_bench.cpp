// The answer cache's cost to the threads that decide: answers put from many
// workers at once into a cache kept in a SQLite file, beside the same answers
// put into a cache kept in memory only (the reference). Gives the time a
// worker spends in one Put (mean, 99th percentile, longest), the answers per
// second, and the time until every answer is in the file (the cache closed),
// then checks that the file holds them all.
//
//   cache_write_bench [--workers N] [--answers N] [--dir FOLDER]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "availability/answer_cache.h"
#include "bench/bench_arguments.h"

namespace {

using namespace vorquel::availability;
using Clock = std::chrono::steady_clock;

struct Figures {
    double meanPutUs = 0;
    double p99PutUs = 0;
    double maxPutUs = 0;
    double answersPerSecond = 0;
    double untilOnFileMs = 0;
};

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Every worker puts its share of the answers; the cache is closed at the end.
Figures Run(const std::string& file, int workers, int answers) {
    std::vector<std::vector<double>> putTimes(static_cast<std::size_t>(workers));
    Clock::time_point started;
    Clock::time_point putsDone;
    {
        AnswerCache cache;
        if (!file.empty()) {
            std::string error;
            if (!cache.Persist(file, &error)) {
                std::fprintf(stderr, "cache_write_bench: %s\n", error.c_str());
                std::exit(1);
            }
        }
        started = Clock::now();
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                auto& times = putTimes[static_cast<std::size_t>(w)];
                for (int i = w; i < answers; i += workers) {
                    std::string domain = "name" + std::to_string(i) + ".com";
                    Clock::time_point t = Clock::now();
                    cache.Put(domain, i % 3 == 0 ? Verdict::Free : Verdict::Taken);
                    times.push_back(Micros(Clock::now() - t));
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        putsDone = Clock::now();
    }  // closed: every answer is in the file
    Clock::time_point onFile = Clock::now();

    std::vector<double> all;
    for (const auto& times : putTimes) {
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    Figures f;
    double sum = 0;
    for (double t : all) {
        sum += t;
    }
    f.meanPutUs = sum / static_cast<double>(all.size());
    f.p99PutUs = all[all.size() * 99 / 100];
    f.maxPutUs = all.back();
    f.answersPerSecond = answers / std::chrono::duration<double>(putsDone - started).count();
    f.untilOnFileMs = std::chrono::duration<double, std::milli>(onFile - started).count();
    return f;
}

long RowsInFile(const std::string& file) {
    sqlite3* db = nullptr;
    long rows = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM answers", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW) {
            rows = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

void Print(const char* what, const Figures& f) {
    std::printf(
        "%-22s put mean %9.1f us  p99 %9.1f us  max %10.1f us  %10.0f answers/s  "
        "on file after %8.1f ms\n",
        what, f.meanPutUs, f.p99PutUs, f.maxPutUs, f.answersPerSecond, f.untilOnFileMs);
}

}  // namespace

int main(int argc, char** argv) {
    int workers = 16;
    int answers = 2000;
    std::string dir = std::filesystem::temp_directory_path().string();
    vorquel::OptionTable table;
    table.AddNumber("--workers", "N", "threads putting answers at once (default 16)", 1, 1024,
                    [&workers](long n) { workers = static_cast<int>(n); });
    table.AddNumber("--answers", "N", "answers put in all (default 2000)", 1, 10'000'000,
                    [&answers](long n) { answers = static_cast<int>(n); });
    table.AddFile("--dir", "FOLDER",
                  "where the SQLite file is made (default: the temporary folder)",
                  [&dir](std::string_view folder) { dir = folder; });
    vorquel::bench::ReadBenchArguments(
        std::move(table), "Usage: cache_write_bench [--workers N] [--answers N] [--dir FOLDER]",
        argc, argv);
    std::string file = dir + "/cache_write_bench." + std::to_string(getpid()) + ".sqlite";
    auto removeFile = [&] {
        for (const char* extra : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(file + extra);
        }
    };
    removeFile();

    std::printf("%d answers from %d workers\n", answers, workers);
    Print("memory only (ref)", Run("", workers, answers));
    Print("SQLite file", Run(file, workers, answers));
    long rows = RowsInFile(file);
    std::printf("rows in the file: %ld of %d%s\n", rows, answers, rows == answers ? "" : "  LOST");
    removeFile();
    return rows == answers ? 0 : 1;
}
