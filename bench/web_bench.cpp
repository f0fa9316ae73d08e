// The web front's figures:
//  1. 1,000 names through the streaming API (POST /api/check/stream) of a
//     running vorquel-checkd, beside vorquel-check on the same list (process
//     start included), both on the offline registry. Goal: the API within
//     1.3x of the command line.
//  2. The page with 10,000 result rows in headless Chromium: the time from
//     the last result's arrival to a settled table (every row in, two frames
//     drawn). Goal: under 1 s.
// Figure 2 runs in a private network namespace (as root); without one it is
// skipped with a note.
//
//   web_bench [--names N] [--rows R] [--runs K]
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_arguments.h"
#include "tests/service/checkd_process.h"
#include "tests/support/private_network.h"
#include "tests/support/web_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace testing = vorquel::checkd::testing;

// Duration in milliseconds as a double.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so the caller's order is kept. For an even count it picks the upper middle:
// {3,1,4,2} sorts to 1,2,3,4 and gives v[2] = 3. The vector must not be empty; --runs is at least
// 1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Zero-padded to six digits (42 becomes "wb000042"), so names sort and compare alike up to 999999;
// past that they grow wider.
std::vector<std::string> Names(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "wb%06zu", i);
        names.emplace_back(text);
    }
    return names;
}

// vorquel-check -f LIST --tld com --format jsonl, its output to /dev/null;
// wall time of the whole process.
double RunCommandLine(const std::string& list, const std::string& registry) {
    // Uses VORQUEL_BIN_DIR when it is set, otherwise build/bin relative to the working directory.
    std::string path =
        std::string(std::getenv("VORQUEL_BIN_DIR") ? std::getenv("VORQUEL_BIN_DIR") : "build/bin") +
        "/vorquel-check";
    // The clock starts before fork, so process creation, exec and start-up are all in the figure,
    // as the heading promises.
    auto start = Clock::now();
    pid_t pid = fork();
    // Child: stdout goes to /dev/null so printing costs nothing extra. Exit 127 if exec fails,
    // which the parent then reports.
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(path.c_str(), path.c_str(), "--offline", registry.c_str(), "--tld", "com", "--format",
              "jsonl", "-f", list.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit 0 or 1 is accepted; only a signal or a code above 1 is reported. The time is returned
    // either way.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "vorquel-check failed (%d)\n", status);
    }
    return Ms(Clock::now() - start);
}

// A libcurl write callback that adds this chunk's newline count to the size_t behind the user
// pointer. A line split across chunks is still counted once, by its single '\n'. Returning the
// full size keeps the transfer going.
size_t CountLines(char* data, size_t size, size_t count, void* lines) {
    *static_cast<std::size_t*>(lines) +=
        static_cast<std::size_t>(std::count(data, data + size * count, '\n'));
    return size * count;
}

// One streamed request to its last byte; lines received in *lines.
double RunStream(const std::string& url, const std::string& body, std::size_t* lines) {
    *lines = 0;
    // A fresh handle per call, so every run opens its own connection. The perform result is not
    // checked; the line count printed afterwards shows a short stream.
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CountLines);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, lines);
    // Timing starts after setup, so it covers only the transfer, up to its last byte.
    auto start = Clock::now();
    curl_easy_perform(curl);
    double ms = Ms(Clock::now() - start);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ms;
}

void ApiBesideCommandLine(std::size_t n, int runs) {
    std::vector<std::string> names = Names(n);
    // The process id in the file name keeps two simultaneous runs from sharing one list.
    std::string list = "/tmp/web_bench_names." + std::to_string(getpid());
    {
        std::ofstream out(list);
        for (const std::string& name : names) {
            out << name << "\n";
        }
    }
    std::string registry = testing::SampleRegistryPath();
    testing::Checkd checkd({"--offline", registry, "--client-budget", "1000000"});
    if (!checkd.Started()) {
        std::fprintf(stderr, "vorquel-checkd did not start\n");
        return;
    }
    // Body {"names":[...],"tlds":["com"]}, matching the command line's --tld com.
    std::string body = json{{"names", names}, {"tlds", {"com"}}}.dump();
    std::vector<double> api, cli;
    std::size_t lines = 0;
    // One untimed warm-up of each path before the measured runs.
    RunStream(checkd.Url("/api/check/stream"), body, &lines);  // warm-up
    RunCommandLine(list, registry);
    // The two paths alternate within each run, so drift over time touches both medians alike.
    for (int i = 0; i < runs; ++i) {
        api.push_back(RunStream(checkd.Url("/api/check/stream"), body, &lines));
        cli.push_back(RunCommandLine(list, registry));
    }
    std::remove(list.c_str());
    double a = Median(api), c = Median(cli);
    std::printf("%zu names, offline, median of %d runs:\n", n, runs);
    // lines holds the count from the last timed stream only.
    std::printf("  streaming API (running service)   %8.1f ms  (%zu lines)\n", a, lines);
    std::printf("  vorquel-check -f LIST (process)   %8.1f ms\n", c);
    std::printf("  API / command line                %8.2f x   (goal <= 1.30)\n", a / c);
}

void PageWithManyRows(std::size_t rows) {
    std::string why;
    // Without a private network namespace the figure is skipped with the reason, and the process
    // goes on.
    if (!vorquel::testing::EnterPrivateNetwork({}, &why)) {
        std::printf("page with %zu rows: skipped (no private network namespace: %s)\n", rows,
                    why.c_str());
        return;
    }
    testing::Checkd checkd(
        {"--offline", testing::SampleRegistryPath(), "--client-budget", "1000000"});
    vorquel::testing::WebDriver browser("/tmp", "zh-CN");
    if (!checkd.Started() || !browser.Ready()) {
        std::printf("page: cannot start (%s)\n", browser.Error().c_str());
        return;
    }
    browser.Navigate(checkd.Url("/"));
    std::string text;
    for (const std::string& name : Names(rows)) {
        text += name + "\n";
    }
    // The names go in through the box's value (typing 10,000 lines key by key
    // would measure WebDriver); the stream's chunks are timed as they arrive.
    json times = browser.ExecuteAsync(R"(
        const [names, rows, done] = arguments;
        document.querySelector('textarea[name=names]').value = names;
        for (const box of document.querySelectorAll('input[name=tld]')) box.checked = box.value === 'com';
        let lastChunk = 0;
        const realFetch = window.fetch;
        window.fetch = async (...args) => {
          const response = await realFetch(...args);
          const timed = response.body.pipeThrough(new TransformStream({
            transform(chunk, controller) { lastChunk = performance.now(); controller.enqueue(chunk); }
          }));
          return new Response(timed, { status: response.status, headers: response.headers });
        };
        const started = performance.now();
        document.querySelector('button[type=submit]').click();
        const look = () => {
          if (document.querySelectorAll('#results tbody tr').length < rows) {
            requestAnimationFrame(look);
            return;
          }
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const settled = performance.now();
            done({ started, lastChunk, settled });
          }));
        };
        look();)",
                                      std::chrono::minutes(3), json::array({text, rows}));
    if (!times.is_object() || !times.contains("settled")) {
        std::printf("page: no figure (%s)\n", times.dump().c_str());
        return;
    }
    // All three values come from performance.now() in the page, so their differences are
    // milliseconds on one clock.
    double last = times["lastChunk"], settled = times["settled"], started = times["started"];
    std::printf("page with %zu result rows, headless Chromium:\n", rows);
    std::printf("  start to settled table            %8.1f ms\n", settled - started);
    // Measured from the last chunk's arrival, as timed in the page's fetch wrapper, to two frames
    // after the table holds every row.
    std::printf("  last result to settled table      %8.1f ms  (goal < 1000)\n", settled - last);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t names = 1000, rows = 10000;
    int runs = 5;
    vorquel::OptionTable table;
    table.AddNumber("--names", "N", "names through the API and the command line (default 1000)", 1,
                    10'000'000, [&names](long n) { names = static_cast<std::size_t>(n); });
    table.AddNumber("--rows", "R", "result rows on the page (default 10000)", 1, 10'000'000,
                    [&rows](long n) { rows = static_cast<std::size_t>(n); });
    table.AddNumber("--runs", "K", "runs of each path, the best one counted (default 5)", 1, 100,
                    [&runs](long n) { runs = static_cast<int>(n); });
    vorquel::bench::ReadBenchArguments(
        std::move(table), "Usage: web_bench [--names N] [--rows R] [--runs K]", argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ApiBesideCommandLine(names, runs);
    PageWithManyRows(rows);
    return 0;
}
