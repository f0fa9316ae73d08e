// The command line beside the check service's HTTP page, on one simulated
// registry world on loopback: WHOIS servers for .com, .net (the Verisign
// wording) and .org (the PIR wording), where about 70 % of the names are
// registered. The same list of names × .com .net .org goes
//   (a) through vorquel-check -f LIST (the engine in-process, the whole list queued), and
//   (b) through vorquel-checkd, one form a name posted after the other,
// with the same engine options (no cache, no DNS, no RDAP, no pacing). Both
// must find the same free domains; the figure is domains decided per second.
//
//   cli_bench [--names N] [--delay-ms N]
// --names: names in the list (default 10000, that is 30000 domains);
// --delay-ms: each server's time to answer (default 0).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/check_form.h"
#include "tests/service/checkd_process.h"
#include "tests/support/scripted_whois_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorquel::checkd::testing::Checkd;

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Whether the world has the domain registered: a fixed 70 % of them.
bool Registered(const std::string& domain) {
    return std::hash<std::string>()(domain) % 10 < 7;
}

// One registry's WHOIS server: answers one connection after the other (as
// the engine asks one registry server one query at a time), with the
// registry's own wording.
class WhoisWorldServer {
  public:
    WhoisWorldServer(bool verisign, std::chrono::milliseconds delay)
        : verisign_(verisign), delay_(delay) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 512);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~WhoisWorldServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    long Queries() const { return queries_.load(); }

  private:
    void Serve() {
        while (!stop_) {
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::string line;
            char buffer[512];
            while (line.find("\r\n") == std::string::npos) {
                pollfd p{client, POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0) {
                    break;
                }
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                line.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t end = line.find("\r\n");
            if (end != std::string::npos) {
                ++queries_;
                std::string query = line.substr(0, end);
                std::string domain = query.starts_with("domain ") ? query.substr(7) : query;
                std::string answer;
                if (Registered(domain)) {
                    answer = "   Domain Name: " + Upper(domain) +
                             "\r\n   Registry Domain ID: 1_DOMAIN-VRSN\r\n";
                } else if (verisign_) {
                    answer = "No match for domain \"" + Upper(domain) + "\".\r\n";
                } else {
                    answer = "Domain not found.\r\n";
                }
                if (delay_.count() > 0) {
                    std::this_thread::sleep_for(delay_);  // the registry's own time to answer
                }
                send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            close(client);
        }
    }

    bool verisign_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> queries_{0};
    std::thread thread_;
};

std::string BinDir() {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    return dir != nullptr ? dir : "bin";
}

// Runs vorquel-check with its output in a file; the wall time, and the output.
double RunCommandLine(const std::vector<std::string>& args, const std::string& outPath) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(out, STDOUT_FILENO);
        std::string path = BinDir() + "/vorquel-check";
        std::vector<char*> argv{path.data()};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "vorquel-check ended with status %d\n", status);
    }
    return seconds;
}

std::size_t CountOf(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    long names = 10000;
    long delayMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--names") == 0) {
            names = std::max(1L, std::atol(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--delay-ms") == 0) {
            delayMs = std::max(0L, std::atol(argv[i + 1]));
        }
    }
    WhoisWorldServer com(true, std::chrono::milliseconds(delayMs));
    WhoisWorldServer net(true, std::chrono::milliseconds(delayMs));
    WhoisWorldServer org(false, std::chrono::milliseconds(delayMs));
    std::string closed = "127.0.0.1:" + std::to_string(vorquel::testing::ClosedPort());
    std::vector<std::string> engine = {"--no-dns",
                                       "--no-rdap",
                                       "--no-cache",
                                       "--whois-interval-ms",
                                       "0",
                                       "--whois-retries",
                                       "0",
                                       "--whois-server",
                                       ".com=" + com.Address(),
                                       "--whois-server",
                                       ".net=" + net.Address(),
                                       "--whois-server",
                                       ".org=" + org.Address()};
    for (const char* suffix : {".cn", ".com.cn", ".net.cn", ".org.cn"}) {
        engine.push_back("--whois-server");
        engine.push_back(std::string(suffix) + "=" + closed);
    }

    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cli-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::string> list;
    {
        std::ofstream words(folder / "words.txt");
        for (long i = 0; i < names; ++i) {
            list.push_back("vq" + std::to_string(i * 7919 % 1000003) + "name");
            words << list.back() << "\n";
        }
    }
    long domains = names * 3;
    std::printf(
        "world: %ld names x .com .net .org = %ld domains, about 70 %% registered, "
        "WHOIS answers after %ld ms, one query at a time per server\n",
        names, domains, delayMs);

    // (a) the command line, the whole list at once.
    std::vector<std::string> args = engine;
    for (const char* a : {"--tld", "com,net,org", "--format", "text", "-f"}) {
        args.push_back(a);
    }
    args.push_back((folder / "words.txt").string());
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    long before = com.Queries() + net.Queries() + org.Queries();
    double cliSeconds = RunCommandLine(args, (folder / "out.txt").string());
    long cliQueries = com.Queries() + net.Queries() + org.Queries() - before;
    std::string out;
    {
        std::ifstream in(folder / "out.txt");
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t cliFree = CountOf(out, "\tfree\t");
    std::size_t cliRows = CountOf(out, "\n");

    // (b) the service, one form a name.
    before = com.Queries() + net.Queries() + org.Queries();
    Checkd checkd(engine);
    if (!checkd.Started()) {
        std::fprintf(stderr, "vorquel-checkd did not start:\n%s\n", checkd.Log().c_str());
        return 1;
    }
    std::size_t serviceFree = 0;
    auto start = Clock::now();
    for (const std::string& name : list) {
        auto reply = vorquel::checkd::testing::Post(
            checkd.Url(), "query=" + name + "&com=.com&net=.net&org=.org");
        serviceFree += CountOf(reply.body, vorquel::protocol::kAvailabilityMarker);
    }
    double serviceSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    long serviceQueries = com.Queries() + net.Queries() + org.Queries() - before;

    std::printf("%-44s %8.2f s %9.0f domains/s %8.0f names/s  free %zu  rows %zu  queries %ld\n",
                "(a) vorquel-check -f LIST (in-process)", cliSeconds, domains / cliSeconds,
                names / cliSeconds, cliFree, cliRows, cliQueries);
    std::printf("%-44s %8.2f s %9.0f domains/s %8.0f names/s  free %zu  forms %ld  queries %ld\n",
                "(b) vorquel-checkd, one form at a time", serviceSeconds, domains / serviceSeconds,
                names / serviceSeconds, serviceFree, names, serviceQueries);
    std::printf("command line / service: %.2fx%s\n", serviceSeconds / cliSeconds,
                cliFree == serviceFree ? "" : "  (the free counts differ!)");
    std::filesystem::remove_all(folder);
    return cliFree == serviceFree ? 0 : 1;
}
