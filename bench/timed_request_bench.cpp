// Figures of the timed HTTP client against references measured in the same run:
//   1. one POST to a loopback server that answers at once: TimedRequest against
//      the curl command-line tool and against libcurl called in-process;
//   2. CPU seconds used while one request waits 5 s for its answer, against a
//      wait that polls without pause;
//   3. the lateness of a 10-ms timer on the waiting thread while a request is in
//      flight, against the same timer in a plain event loop;
//   4. reading 16, 32 and 64 MiB bodies, against the curl command-line tool, and
//      growing a response in place against a new buffer per piece;
//   5. how long after a 1-second limit an idle request returns (goal: under 100 ms);
//   6. how long the window's close (a cancel) and a 1-second limit take to end a
//      request whose name lookup hangs, against the same on an idle server.
// Usage: timed_request_bench [--quick | --large | --dns | --page-peak] (one mode;
// --page-peak: one request for a page without end, for /usr/bin/time -v: the
// peak memory of a request that meets the 64-MiB limit)
#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
#include "http/events.h"
#include "http/request_globals.h"
#include "http/timed_request.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/stalled_resolver.h"

extern char** environ;

namespace {

using vorquel::ByteBuffer;
using vorquel::TimedRequest;
using vorquel::testing::ScriptedHttpServer;
using vorquel::testing::ScriptedReply;
using Clock = std::chrono::steady_clock;

// Turns a steady_clock duration into seconds as a double, so the per-request figures below can be
// divided by a round count and printed with %f.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Process CPU time, user plus system; whole seconds and microseconds are summed apart and then
// joined. For example, 1 s 900000 us of user time and 0 s 200000 us of system time give 1 + 1.1 =
// 2.1. RUSAGE_SELF counts every thread of the process, which is why the large-body figure is
// labelled as including the server.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a command and waits for it; true when it exited with 0.
bool Run(const std::vector<std::string>& args) {
    // posix_spawnp needs a null-terminated array of char*. The pointers still belong to args,
    // which outlives both the spawn and the wait.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up on PATH. If the spawn fails, the run counts as failed and
    // there is nothing to wait for.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // Blocks until the child ends. A child killed by a signal fails WIFEXITED, so it also returns
    // false.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A libcurl write callback that drops the data. Returning size * count tells libcurl every byte
// was taken; any other value would end the transfer with a write error.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// ---- 1. One POST ------------------------------------------------------------------

void PostCost(int rounds) {
    // Every reply carries 2000 bytes, and the size check after the timed loop relies on that.
    ScriptedHttpServer server(ScriptedReply::Body(std::string(2000, 'r')));
    const std::string url = server.Url("/whois/mcheck.net");
    const std::string body = "query=example&Submit=%D4%D9%B4%CE%B2%E9%D1%AF&com=yes";

    // The first call runs outside the timed rounds, so its one-time costs do not enter the mean.
    TimedRequest(url, "POST", "", "", body, 30);  // warm-up
    auto start = Clock::now();
    std::size_t bytes = 0;
    // Sizes are summed, not checked per reply. With 200 rounds, any short or long reply makes the
    // total differ from 200 * 2000 = 400000.
    for (int i = 0; i < rounds; ++i) {
        bytes += TimedRequest(url, "POST", "", "", body, 30).Size();
    }
    const double ours = Seconds(Clock::now() - start) / rounds;
    if (bytes != static_cast<std::size_t>(rounds) * 2000) {
        std::printf("  TimedRequest: wrong answers\n");
    }

    start = Clock::now();
    int failures = 0;
    // Each round starts a whole curl process, so this figure includes process start-up. --noproxy
    // "*" keeps a proxy from the environment out of the loopback traffic. A false result from Run
    // adds one to failures.
    for (int i = 0; i < rounds; ++i) {
        failures +=
            Run({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", "-A",
                 "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "--data-binary", body, url})
                ? 0
                : 1;
    }
    const double cli = Seconds(Clock::now() - start) / rounds;

    start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // A new easy handle each round, so, as with the other two paths, no connection carries
        // over between requests. An empty CURLOPT_PROXY turns proxy use off, as --noproxy does for
        // the tool. The failures counter is shared with the tool's rounds, so the heading's note
        // covers both references.
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        if (curl_easy_perform(easy) != CURLE_OK) {
            ++failures;
        }
        curl_easy_cleanup(easy);
    }
    const double inProcess = Seconds(Clock::now() - start) / rounds;

    std::printf("1. One POST to a loopback server answering at once (%d rounds%s)\n", rounds,
                failures ? ", reference failures!" : "");
    std::printf("   TimedRequest                 %8.3f ms per request\n", ours * 1e3);
    std::printf("   curl command-line tool       %8.3f ms per request   ratio ours/curl %.2f\n",
                cli * 1e3, ours / cli);
    std::printf("   libcurl in-process, 1 thread %8.3f ms per request   ratio ours/libcurl %.2f\n",
                inProcess * 1e3, ours / inProcess);
}

// ---- 2. CPU during a wait -----------------------------------------------------------

void WaitCpu(int waitSeconds) {
    // The server holds its reply for waitSeconds, so almost all of the request's time is waiting.
    // The CPU difference is therefore the cost of the wait itself.
    ScriptedReply late = ScriptedReply::Body("late");
    late.delay = std::chrono::seconds(waitSeconds);
    ScriptedHttpServer server(late);

    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    ByteBuffer answer = TimedRequest(server.Url("/slow"), "POST", "", "", "q=1", 30);
    const double wall = Seconds(Clock::now() - start);
    const double ours = CpuSeconds() - cpuBefore;

    // The reference: a wait that dispatches events and reads the clock without pause.
    const double spinCpuBefore = CpuSeconds();
    const auto spinStart = Clock::now();
    // The spin runs for one second only. Its CPU per wall second is scaled by the request's wall
    // time when printed; for example, 0.98 CPU s per second over a 5.01-s wait prints about 4.91.
    while (Clock::now() - spinStart < std::chrono::seconds(1)) {
        vorquel::ProcessEvents();
    }
    const double spinPerSecond = (CpuSeconds() - spinCpuBefore) / Seconds(Clock::now() - spinStart);

    std::printf("2. CPU seconds while one request waits %d s for its answer%s\n", waitSeconds,
                answer.Bytes() == "late" ? "" : " (wrong answer!)");
    std::printf("   TimedRequest                 %8.4f CPU s over %.2f s\n", ours, wall);
    std::printf("   polling wait without pause   %8.4f CPU s over %.2f s (1 s measured, scaled)\n",
                spinPerSecond * wall, wall);
}

// ---- 3. Timer lateness ---------------------------------------------------------------

// Lateness of a chain of 10-ms single-shot timers, in ms, while `during` runs.
template <typename Body>
std::vector<double> TimerLateness(Body during) {
    // The timeout lambda captures these locals by reference and appends one sample per tick. Qt
    // delivers the ticks only while during() lets this thread's events be processed.
    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    // due is the nanosecond time the next tick should fire. Each tick records now minus due in ms,
    // then re-arms 10 ms from the current time, so one late tick does not carry into the next. For
    // example, a tick at 10.4 ms with due at 10.0 records 0.4, and the next due is about 20.4 ms.
    qint64 due = 0;
    QTimer timer;
    timer.setSingleShot(true);
    // PreciseTimer asks Qt for millisecond accuracy rather than the coarse type's slack, so
    // lateness reflects the waiting code and not the timer type.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        lateness.push_back(static_cast<double>(clock.nsecsElapsed() - due) / 1e6);
        due = clock.nsecsElapsed() + 10'000'000;
        timer.start(10);
    });
    due = clock.nsecsElapsed() + 10'000'000;
    timer.start(10);
    during();
    // Stopped once during() returns. The sort after it lets Percentile index the samples directly.
    timer.stop();
    std::sort(lateness.begin(), lateness.end());
    return lateness;
}

// Nearest-rank percentile on an already sorted vector: index p*(n-1), rounded half up, then
// clamped to the last element. For example, 300 samples at p 0.99 give 0.99*299 + 0.5 = 296.51, so
// index 296. An empty vector gives 0, so a run that saw no tick still prints.
double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

void TimerLatenessDuringRequest(int waitSeconds) {
    ScriptedReply late = ScriptedReply::Body("late");
    late.delay = std::chrono::seconds(waitSeconds);
    ScriptedHttpServer server(late);

    // The request's own wait is the event loop here. Its answer is thrown away; only the ticks
    // during it count.
    std::vector<double> ours =
        TimerLateness([&] { TimedRequest(server.Url("/slow"), "POST", "", "", "q=1", 30); });
    // Reference: a QEventLoop that quits after the same number of seconds, so both samples cover
    // about the same span and tick count.
    std::vector<double> plain = TimerLateness([&] {
        QEventLoop loop;
        QTimer::singleShot(waitSeconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    });
    std::printf("3. Lateness of a 10-ms timer on the waiting thread (%d s)\n", waitSeconds);
    std::printf(
        "   during TimedRequest          p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (%zu ticks)\n",
        Percentile(ours, 0.5), Percentile(ours, 0.99), ours.empty() ? 0 : ours.back(), ours.size());
    std::printf(
        "   plain event loop             p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  (%zu ticks)\n",
        Percentile(plain, 0.5), Percentile(plain, 0.99), plain.empty() ? 0 : plain.back(),
        plain.size());
}

// ---- 4. Large bodies ---------------------------------------------------------------------

void LargeBodies(const std::vector<int>& sizesMiB) {
    std::printf("4. Reading large bodies (best of 3; wall time and the process's CPU time)\n");
    double firstPerMiB = 0;
    for (int mib : sizesMiB) {
        // MiB to bytes by shifting 20 places: 16 << 20 = 16777216.
        const std::size_t size = static_cast<std::size_t>(mib) << 20;
        ScriptedHttpServer server(ScriptedReply::Body(std::string(size, 'b')));
        // Best of three. Wall and CPU both start at 1e9 and keep their own minimum, so the two
        // figures may come from different rounds.
        double ours = 1e9;
        double oursCpu = 1e9;
        bool whole = true;
        for (int round = 0; round < 3; ++round) {
            const double cpuBefore = CpuSeconds();
            const auto start = Clock::now();
            // An empty method string and a 120-s limit. If any round's body has another size, the
            // line is marked "short body!".
            ByteBuffer body = TimedRequest(server.Url("/big"), "", "", "", "", 120);
            ours = std::min(ours, Seconds(Clock::now() - start));
            oursCpu = std::min(oursCpu, CpuSeconds() - cpuBefore);
            whole = whole && body.Size() == size;
        }
        vorquel::g_response = ByteBuffer();
        double cli = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = Clock::now();
            Run({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", server.Url("/big")});
            cli = std::min(cli, Seconds(Clock::now() - start));
        }
        // Time per MiB of the best round. The first size's rate is the baseline, so x1.00 means
        // the same ms per MiB as the smallest size, and larger factors show time growing faster
        // than size.
        const double perMiB = ours / mib;
        if (firstPerMiB == 0) {
            firstPerMiB = perMiB;
        }
        std::printf(
            "   %2d MiB  TimedRequest %7.1f ms (%5.2f ms/MiB, x%.2f of the %d-MiB rate; CPU %6.1f "
            "ms"
            " incl. the server)  curl %6.1f ms  ratio %.2f%s\n",
            mib, ours * 1e3, perMiB * 1e3, perMiB / firstPerMiB, sizesMiB.front(), oursCpu * 1e3,
            cli * 1e3, ours / cli, whole ? "" : "  (short body!)");
    }
}

// The response grown from 512-byte pieces in memory: appended in place, against
// a new buffer made of the old response and the piece for every piece.
void AppendCost(const std::vector<int>& sizesMiB) {
    std::printf("4b. Growing a response from 512-byte pieces in memory\n");
    const std::string piece(512, 'p');
    for (int mib : sizesMiB) {
        // Piece count per size: 1 MiB / 512 = 2048 pieces.
        const std::size_t pieces = (static_cast<std::size_t>(mib) << 20) / piece.size();
        auto start = Clock::now();
        ByteBuffer appended(std::string{});
        for (std::size_t i = 0; i < pieces; ++i) {
            appended.Append(piece);
        }
        const double inPlace = Seconds(Clock::now() - start);
        start = Clock::now();
        std::string rebuilt;
        for (std::size_t i = 0; i < pieces; ++i) {
            // Each piece builds a fresh string from the old contents plus the piece, so the bytes
            // copied grow quadratically. For 1 MiB, 2048*2049/2 * 512 ≈ 1.07e9 bytes are copied,
            // against 1 MiB appended in place.
            std::string next;
            next.reserve(rebuilt.size() + piece.size());
            next.append(rebuilt).append(piece);
            rebuilt = std::move(next);
        }
        const double copying = Seconds(Clock::now() - start);
        // Both paths should reach the same length; a mismatch is flagged on the line.
        std::printf("   %2d MiB  appended in place %7.2f ms   new buffer per piece %8.1f ms%s\n",
                    mib, inPlace * 1e3, copying * 1e3,
                    appended.Size() == rebuilt.size() ? "" : "  (sizes differ!)");
    }
}

// ---- 5. Time-out lateness ---------------------------------------------------------------

void TimeOutLateness(int rounds) {
    // The server's Idle reply, so each request runs until its 1-s limit ends it.
    ScriptedHttpServer server(ScriptedReply::Idle());
    double worst = 0;
    double sum = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        TimedRequest(server.Url("/idle"), "", "", "", "", 1);
        // Lateness is wall time minus the 1-s limit. It can be negative if the call returns early;
        // since worst starts at 0, only late returns raise it.
        const double late = Seconds(Clock::now() - start) - 1.0;
        worst = std::max(worst, late);
        sum += late;
    }
    std::printf("5. Return after a 1-s limit on an idle server (%d rounds)\n", rounds);
    std::printf("   TimedRequest                 mean %6.2f ms  worst %6.2f ms after the limit\n",
                sum / rounds * 1e3, worst * 1e3);
}

// ---- 6. Ends during a hanging name lookup ------------------------------------------

// Seconds from the cancel to the return of a request to `url`, the cancel given
// once `ready` holds (checked on a helper thread).
template <typename Ready>
double CancelToReturn(const std::string& url, Ready ready) {
    // The helper thread writes cancelledAt, and it is read only after join(), which orders the
    // write before the read.
    Clock::time_point cancelledAt{};
    std::thread canceller([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Yields until ready() holds, but at most 30 s. After that deadline it cancels anyway, so
        // a condition that never comes true still ends the request.
        while (!ready() && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        cancelledAt = Clock::now();
        vorquel::CancelTimedRequest();
    });
    // The 60-s limit lies past the helper's 30-s deadline, so normally it is the cancel, not the
    // limit, that ends this call.
    TimedRequest(url, "POST", "", "", "q=1", 60);
    const auto returned = Clock::now();
    canceller.join();
    return Seconds(returned - cancelledAt);
}

void HangingLookup(int rounds) {
    using vorquel::testing::kStalledHost;
    // A URL on kStalledHost. The first readiness check waits until StalledLookupsInFlight counts a
    // lookup in progress.
    const std::string stalledUrl = std::string("http://") + kStalledHost + "/whois/mcheck.net";
    ScriptedHttpServer idle(ScriptedReply::Idle());
    double worstClose = 0;
    double worstIdleClose = 0;
    double worstLimit = 0;
    for (int i = 0; i < rounds; ++i) {
        worstClose = std::max(worstClose, CancelToReturn(stalledUrl, [] {
                                  return vorquel::testing::StalledLookupsInFlight() > 0;
                              }));
        // The request count is taken before each round, so the idle-server cancel waits for this
        // round's request to reach the server, not an earlier one.
        const std::size_t served = idle.Requests().size();
        worstIdleClose = std::max(worstIdleClose, CancelToReturn(idle.Url("/idle"), [&] {
                                      return idle.Requests().size() > served;
                                  }));
        const auto start = Clock::now();
        // Third ending: no cancel, only the 1-s limit, with lateness past the limit measured as in
        // figure 5.
        TimedRequest(stalledUrl, "POST", "", "", "q=1", 1);
        worstLimit = std::max(worstLimit, Seconds(Clock::now() - start) - 1.0);
    }
    vorquel::testing::ReleaseStalledLookups(std::chrono::seconds(30));
    std::printf("6. Ending a request whose name lookup hangs (%d rounds, worst)\n", rounds);
    std::printf("   window closes during the lookup   %7.2f ms from the cancel to the return\n",
                worstClose * 1e3);
    std::printf("   window closes, idle server        %7.2f ms (reference)\n",
                worstIdleClose * 1e3);
    std::printf("   1-s limit during the lookup       %7.2f ms after the limit\n",
                worstLimit * 1e3);
}

// ---- 7. Peak memory of one page that meets the limit ---------------------------------

int PagePeak() {
    // An endless reply sent without a length, so the request can only end by the client's own
    // limits. The printout sets the bytes kept against the body bytes the server sent.
    ScriptedReply page = ScriptedReply::Endless();
    page.contentLength = false;
    ScriptedHttpServer server(page);
    // On Linux, ru_maxrss is the process's peak resident size so far, in KiB. Reading it before
    // and after shows how far this one request raised the peak.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    ByteBuffer body = TimedRequest(server.Url("/page"), "POST", "", "", "q=1", 120);
    const double took = Seconds(Clock::now() - start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf(
        "7. A page without end (the server offers up to 4 GiB): %zu bytes kept, %.2f s,\n"
        "   peak RSS %ld KiB before the request, %ld KiB after; %zu body bytes left the "
        "server\n",
        body.Size(), took, before.ru_maxrss, after.ru_maxrss, server.BodyBytesSent());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // One mode a run: a mode names what is measured, so two cannot both be meant.
    std::string mode;
    vorquel::OptionTable table;
    // Each row is a switch name and its help text. The same table feeds both the switches and the
    // conflict pairs.
    constexpr const char* kModes[][2] = {
        {"--quick", "every figure, briefly (fewer requests, smaller bodies)"},
        {"--large", "only the large bodies (16, 32 and 64 MiB)"},
        {"--dns", "only the ends of a request whose name lookup hangs"},
        {"--page-peak",
         "one request for a page without end, for /usr/bin/time -v: the peak memory of a "
         "request that meets the 64-MiB limit"},
    };
    for (const auto& [name, help] : kModes) {
        // Each switch stores its own name in mode. name points into kModes, which lives for all of
        // main.
        table.AddSwitch(name, help, [&mode, name] { mode = name; });
    }
    // Every pair with one < other is declared once, so four modes give 6 conflicts and at most one
    // mode is accepted.
    for (std::size_t one = 0; one < std::size(kModes); ++one) {
        for (std::size_t other = one + 1; other < std::size(kModes); ++other) {
            table.AddConflict(kModes[one][0], kModes[other][0]);
        }
    }
    vorquel::bench::ReadBenchArguments(
        std::move(table), "Usage: timed_request_bench [--quick | --large | --dns | --page-peak]",
        argc, argv);
    // With no switch, mode stays empty and the else branch runs every figure at full size; --quick
    // runs the same set smaller.
    const bool quick = mode == "--quick";
    // Created before any figure, since the QTimer and QEventLoop of figure 3 need a Qt
    // application. curl_global_init is likewise called once before any easy handle exists.
    QCoreApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The page-peak mode makes its single request and returns, so an outer /usr/bin/time -v sees
    // only that request's peak.
    if (mode == "--page-peak") {
        const int result = PagePeak();
        curl_global_cleanup();
        return result;
    }
    if (mode == "--large") {
        LargeBodies({16, 32, 64});
    } else if (mode == "--dns") {
        HangingLookup(5);
    } else {
        PostCost(quick ? 20 : 200);
        WaitCpu(quick ? 1 : 5);
        TimerLatenessDuringRequest(quick ? 1 : 3);
        LargeBodies(quick ? std::vector<int>{4, 8} : std::vector<int>{16, 32, 64});
        AppendCost(quick ? std::vector<int>{1} : std::vector<int>{1, 2, 4});
        TimeOutLateness(quick ? 1 : 3);
        HangingLookup(quick ? 1 : 5);
    }
    curl_global_cleanup();
    return 0;
}
