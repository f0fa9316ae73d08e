/*
 * Runs the vorquel-checkd binary as a child for tests, and talks HTTP to it with libcurl.
 * RunCheckd runs the binary to its end and captures stdout and stderr through pipes. Checkd keeps
 * a server running, reads its address from the first stdout line, and keeps stderr in a temporary
 * file that Log rereads. Both go through Spawn, which forks and execs with XDG_CACHE_HOME pointed
 * at a folder from MakeCacheHome; that folder is removed afterwards. Send collects the body
 * through CollectBody, and the header lines through CollectHeader and ReadHeaderLine.
 */
#include "tests/service/checkd_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback_guard.h"

namespace vorquel::checkd::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The child's environment: this process's, with XDG_CACHE_HOME set to
// cacheHome, so that a service deciding live never touches the user's cache.
std::vector<std::string> ChildEnvironment(const std::string& cacheHome) {
    // Any inherited XDG_CACHE_HOME is dropped, so the child sees only the one appended below.
    // rfind(prefix, 0) == 0 is a starts-with test.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).rfind("XDG_CACHE_HOME=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("XDG_CACHE_HOME=" + cacheHome);
    return env;
}

int Spawn(const std::vector<std::string>& args, int outFd, int errFd, const std::string& cacheHome,
          std::optional<rlim_t> openFiles = std::nullopt) {
    std::string path = CheckdPath();
    std::vector<char*> argv;
    argv.push_back(path.data());
    // The copy owns the strings that argv points into, so it must stay alive until execve. Both
    // argv and envp are built before fork, leaving the child to call only setrlimit, dup2 and
    // execve.
    std::vector<std::string> copy = vorquel::testing::WithoutUnnamedLayers(args);
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(cacheHome);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (openFiles) {
            // Soft and hard limits are both set to openFiles, and a failing setrlimit is ignored.
            rlimit limit{*openFiles, *openFiles};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // outFd becomes the child's stdout and errFd its stderr.
        dup2(outFd, 1);
        dup2(errFd, 2);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve fails. The child leaves without running the test's own code, and
        // the parent sees exit code 127.
        _exit(127);
    }
    return pid;
}

// A fresh folder for one run's default cache.
std::string MakeCacheHome() {
    char dir[] = "/tmp/checkd-test-cache-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. On failure "/nonexistent" is returned instead, which
    // remove_all later finds nothing to remove at.
    return mkdtemp(dir) != nullptr ? std::string(dir) : std::string("/nonexistent");
}

// Reads fd until EOF or the deadline; false on the deadline.
bool ReadAll(int fd, std::string* out, Clock::time_point deadline) {
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout or an error from poll loops back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        // Zero means every write end is closed. A read error is also taken as the end.
        if (n <= 0) {
            return true;
        }
        out->append(buf, static_cast<std::size_t>(n));
    }
}

// waitpid with a deadline; the exit code, or -1 on a signal death or the deadline.
int WaitExit(int pid, Clock::time_point deadline, bool* exited) {
    int status = 0;
    *exited = false;
    while (Clock::now() < deadline) {
        // WNOHANG keeps each check from blocking past the deadline.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            *exited = true;
            // A death by signal sets exited but still gives -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(5000);  // polling the child's state, bounded by the deadline
    }
    return -1;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    // Returning the full byte count tells libcurl that everything was taken; a smaller count would
    // abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
    // libcurl calls this once per received header line, including the status line and the closing
    // blank line. Neither has a colon, so ReadHeaderLine passes over them.
    ReadHeaderLine(std::string_view(data, size * count),
                   static_cast<std::map<std::string, std::string>*>(user));
    return size * count;
}

}  // namespace

void ReadHeaderLine(std::string_view line, std::map<std::string, std::string>* headers) {
    // Only the first colon splits, so a value such as a time keeps its own colons.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    std::string name(line.substr(0, colon));
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string value(line.substr(colon + 1));
    // Leading spaces and the trailing CR/LF are cut. For example, "Retry-After: 5\r\n" becomes
    // headers["retry-after"] = "5". A repeated name keeps the last value.
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*headers)[name] = value;
}

std::string SampleRegistryPath() {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    // With VORQUEL_BIN_DIR unset, paths are taken from the current directory.
    return std::string(dir != nullptr ? dir : ".") + "/../share/vorquel/sample-registry.txt";
}

std::string CheckdPath() {
    const char* dir = std::getenv("VORQUEL_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/vorquel-checkd";
}

Exit RunCheckd(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    Exit result;
    int out[2], err[2];
    // If the pipes cannot be made, the default Exit (exited false, code -1) comes back and nothing
    // is spawned.
    if (pipe(out) != 0 || pipe(err) != 0) {
        return result;
    }
    std::string cacheHome = MakeCacheHome();
    int pid = Spawn(args, out[1], err[1], cacheHome);
    // The parent's write ends must be closed, or ReadAll would never see EOF.
    close(out[1]);
    close(err[1]);
    auto until = Clock::now() + deadline;
    // stdout is read to its end before stderr, and both reads share one deadline.
    ReadAll(out[0], &result.out, until);
    ReadAll(err[0], &result.err, until);
    close(out[0]);
    close(err[0]);
    result.code = WaitExit(pid, until, &result.exited);
    // A child still running at the deadline is killed and reaped, so no zombie is left.
    if (!result.exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(cacheHome);
    return result;
}

Checkd::Checkd(const std::vector<std::string>& args, std::optional<rlim_t> openFiles) {
    // On loopback unless the test names its own address (--listen is taken once).
    std::vector<std::string> all;
    // Only a separate "--listen" token counts. The default port 0 lets the OS pick a free port,
    // and the child then reports it on its first line.
    if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
        all = {"--listen", "127.0.0.1:0"};
    }
    all.insert(all.end(), args.begin(), args.end());
    // A file rather than a pipe lets Log reread everything written so far, at any time.
    char errTemplate[] = "/tmp/checkd-test-err-XXXXXX";
    int errFd = mkstemp(errTemplate);
    errPath_ = errTemplate;
    int out[2];
    // On failure address_ stays empty, so Started() reports false.
    if (errFd < 0 || pipe(out) != 0) {
        return;
    }
    cacheHome_ = MakeCacheHome();
    pid_ = Spawn(all, out[1], errFd, cacheHome_, openFiles);
    close(out[1]);
    close(errFd);
    // The first stdout line is "listening on HOST:PORT".
    std::string text;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    char buf[256];
    // Reads until the first newline, EOF or 10 seconds have passed, polling in 100 ms steps.
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on ";
    if (text.rfind(prefix, 0) == 0 && text.find('\n') != std::string::npos) {
        address_ = text.substr(prefix.size(), text.find('\n') - prefix.size());
    }
}

Checkd::~Checkd() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!errPath_.empty()) {
        unlink(errPath_.c_str());
    }
    if (!cacheHome_.empty()) {
        std::filesystem::remove_all(cacheHome_);
    }
}

int Checkd::Port() const {
    // rfind(':') takes the last colon, so "[::1]:8043" gives 8043. An empty address_ gives
    // atoi("") = 0.
    return std::atoi(address_.substr(address_.rfind(':') + 1).c_str());
}

std::string Checkd::Url(const std::string& path) const {
    return "http://" + address_ + path;
}

int Checkd::StopWith(int sig, std::chrono::milliseconds deadline) {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, sig);
    bool exited = false;
    int code = WaitExit(pid_, Clock::now() + deadline, &exited);
    if (exited) {
        // pid_ is cleared only on an exit, so the destructor still kills a child that outlived the
        // deadline.
        pid_ = -1;
    }
    return code;
}

std::string Checkd::Log() const {
    // The file is opened anew on each call, so each call returns everything written up to that
    // moment.
    std::ifstream in(errPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Reply Send(const std::string& method, const std::string& url, const std::string& body,
           const std::vector<std::string>& headers) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const std::string& h : headers) {
        list = curl_slist_append(list, h.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which is required when requests run on
    // several threads at once, as the tests' std::async calls do.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A 20-second limit on the whole transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // An explicit size sends the body byte for byte, GBK bytes and any NUL included. body must
        // outlive curl_easy_perform.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (method != "POST") {
            // Methods other than GET and POST are sent with the body under the custom verb.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // On a failed transfer status stays 0 and contentType stays empty, while headers may hold what
    // arrived before the failure.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        reply.contentType = reply.headers["content-type"];
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace vorquel::checkd::testing
