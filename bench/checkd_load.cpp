// Load on the check service: 32 clients on loopback post check forms for a
// fixed time; requests per second and latency percentiles are printed for
// vorquel-checkd and, side by side, for a bare libmicrohttpd server with the
// same threading that answers every request with a fixed page (the cost of
// the HTTP library and the client alone).
//
//   checkd_load [--seconds N] [--clients N] [--checkd PATH]
#include <curl/curl.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_arguments.h"
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int seconds = 5;
    int clients = 32;
    std::string checkd;
};

struct Figures {
    long requests = 0;
    long failures = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0, max = 0;  // milliseconds
};

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Every client posts the window program's form for its own rotating names
// (half of them taken in the sample registry) until the time is up.
Figures Load(const std::string& url, const Settings& s, bool reuseConnections) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(s.clients);
    std::vector<long> failures(s.clients, 0);
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int c = 0; c < s.clients; ++c) {
        threads.emplace_back([&, c] {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
            curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, reuseConnections ? 0L : 1L);
            const char* names[] = {"abc", "zzfree", "example", "qq", "vorquel"};
            std::string body;
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                body = std::string("query=") + names[(i + c) % 5] +
                       std::to_string(i % 3 == 0 ? c : 0) +
                       "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF&com=.com&net=.net&org=.org&cn=.cn";
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
                auto t0 = Clock::now();
                long status = 0;
                if (curl_easy_perform(curl) == CURLE_OK) {
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                }
                auto t1 = Clock::now();
                if (status == 200) {
                    latencies[c].push_back(
                        std::chrono::duration<double, std::milli>(t1 - t0).count());
                } else {
                    ++failures[c];
                }
            }
            curl_easy_cleanup(curl);
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(s.seconds));  // the measured period
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (int c = 0; c < s.clients; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        f.failures += failures[c];
    }
    f.requests = static_cast<long>(all.size());
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        f.p50 = all[all.size() / 2];
        f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
        f.max = all.back();
    }
    return f;
}

// The reference: the same library and threading, no form reading, no lookup.
MHD_Result FixedPage(void*, MHD_Connection* connection, const char*, const char*, const char*,
                     const char*, size_t* uploadSize, void** context) {
    static char page[] =
        "<!DOCTYPE html>\n<html><head><title>x</title></head><body>\n"
        "<ul><li>abc.net=> <a href=\"#\">x</a></li></ul>\n<h2>heading</h2>\n"
        "<ul><li>abc.com</li><li>abc.org</li><li>abc.cn</li></ul>\n</body></html>\n";
    if (*context == nullptr) {
        *context = page;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    MHD_Response* r =
        MHD_create_response_from_buffer(sizeof page - 1, page, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(r, "Content-Type", "text/html; charset=GBK");
    MHD_Result q = MHD_queue_response(connection, 200, r);
    MHD_destroy_response(r);
    return q;
}

// Starts vorquel-checkd on a free port; its address from the "listening on" line.
// It answers from the bundled sample registry: a load run never reaches a registry.
pid_t StartCheckd(const std::string& path, std::string* address) {
    const std::string registry =
        path.substr(0, path.rfind('/') + 1) + "../share/vorquel/sample-registry.txt";
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(path.c_str(), path.c_str(), "--offline", registry.c_str(), "--listen", "127.0.0.1:0",
              "--max-connections", "1024", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    char buf[256];
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    const std::string prefix = "listening on ";
    if (text.rfind(prefix, 0) != 0 || text.find('\n') == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    *address = text.substr(prefix.size(), text.find('\n') - prefix.size());
    return pid;
}

void Print(const char* server, const char* connections, const Figures& f) {
    std::printf("%-26s %-12s %9.0f %9.2f %9.2f %9.2f %9ld %8ld\n", server, connections,
                f.requests / f.seconds, f.p50, f.p99, f.max, f.requests, f.failures);
}

std::string SelfDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    s.checkd = SelfDir() + "/vorquel-checkd";
    vorquel::OptionTable table;
    table.AddNumber("--seconds", "N",
                    "time of each run (default " + std::to_string(s.seconds) + ")", 1, 3600,
                    [&s](long n) { s.seconds = static_cast<int>(n); });
    table.AddNumber("--clients", "N",
                    "clients posting at once (default " + std::to_string(s.clients) + ")", 1,
                    10'000, [&s](long n) { s.clients = static_cast<int>(n); });
    table.AddFile("--checkd", "PATH", "the service to load (default: vorquel-checkd beside this)",
                  [&s](std::string_view path) { s.checkd = path; });
    vorquel::bench::ReadBenchArguments(
        std::move(table), "Usage: checkd_load [--seconds N] [--clients N] [--checkd PATH]", argc,
        argv);
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::string address;
    pid_t pid = StartCheckd(s.checkd, &address);
    if (pid < 0) {
        std::fprintf(stderr, "checkd_load: cannot start %s\n", s.checkd.c_str());
        return 1;
    }
    MHD_Daemon* reference = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr,
        nullptr, &FixedPage, nullptr, MHD_OPTION_CONNECTION_LIMIT, 1024u, MHD_OPTION_END);
    if (reference == nullptr) {
        std::fprintf(stderr, "checkd_load: cannot start the reference server\n");
        kill(pid, SIGTERM);
        return 1;
    }
    unsigned referencePort = MHD_get_daemon_info(reference, MHD_DAEMON_INFO_BIND_PORT)->port;
    std::string checkdUrl = "http://" + address + "/whois/mcheck.net";
    std::string referenceUrl =
        "http://127.0.0.1:" + std::to_string(referencePort) + "/whois/mcheck.net";

    std::printf("check service under load: %d clients, %d s per run, loopback, %u cores\n",
                s.clients, s.seconds, std::thread::hardware_concurrency());
    std::printf("%-26s %-12s %9s %9s %9s %9s %9s %8s\n", "server", "connections", "req/s", "p50 ms",
                "p99 ms", "max ms", "requests", "failed");
    for (bool reuse : {true, false}) {
        const char* mode = reuse ? "keep-alive" : "per request";
        Print("vorquel-checkd", mode, Load(checkdUrl, s, reuse));
        Print("bare libmicrohttpd (ref)", mode, Load(referenceUrl, s, reuse));
    }

    MHD_stop_daemon(reference);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    curl_global_cleanup();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
