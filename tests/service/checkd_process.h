// Runs the real vorquel-checkd binary for a test, and a small libcurl client
// to talk to it.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::checkd::testing {

// VORQUEL_BIN_DIR + "/vorquel-checkd".
std::string CheckdPath();

// The bundled sample registry as the build lays it out, for --offline.
std::string SampleRegistryPath();

struct Exit {
    bool exited = false;  // false: still running at the deadline (and then killed)
    int code = -1;
    std::string out, err;
};

// Every run gets XDG_CACHE_HOME in a fresh temporary folder (removed after),
// so the default cache of live mode never reaches the user's own. Live is the
// default: a test points every layer it may reach at loopback (--no-dns,
// --no-rdap, --whois-server SUFFIX=127.0.0.1:PORT for each suffix it ticks)
// or passes --offline FILE. A live run that names neither --no-dns nor a
// --dns-server gets --no-dns, and likewise for RDAP (loopback_guard.h).

// Runs the binary with args to its end, with a deadline.
Exit RunCheckd(const std::vector<std::string>& args,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

class Checkd {
  public:
    // Starts the binary on 127.0.0.1:0 plus args and waits (with a deadline)
    // for its "listening on" line. Started() says whether that came.
    // openFiles: the RLIMIT_NOFILE (soft and hard) it starts with.
    explicit Checkd(const std::vector<std::string>& args = {},
                    std::optional<rlim_t> openFiles = std::nullopt);
    ~Checkd();  // SIGKILL if still running

    bool Started() const { return !address_.empty(); }
    int Pid() const { return pid_; }
    const std::string& Address() const { return address_; }  // HOST:PORT
    int Port() const;
    std::string Url(const std::string& path = "/whois/mcheck.net") const;

    // Sends sig and waits for the exit; the exit code, or -1 on a deadline or
    // a death by signal.
    int StopWith(int sig, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Everything the service wrote to stderr so far.
    std::string Log() const;
    // The run's XDG_CACHE_HOME (removed with this object).
    const std::string& CacheHome() const { return cacheHome_; }

  private:
    int pid_ = -1;
    std::string address_;
    std::string errPath_;
    std::string cacheHome_;
};

struct Reply {
    long status = 0;  // 0: no HTTP answer
    std::string contentType;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// One header line as a client receives it ("Retry-After: 5\r\n") into
// headers, its name in lower case; a line without a colon is passed over.
void ReadHeaderLine(std::string_view line, std::map<std::string, std::string>* headers);

// One request; body bytes are sent as they are.
Reply Send(const std::string& method, const std::string& url, const std::string& body,
           const std::vector<std::string>& headers = {});
inline Reply Post(const std::string& url, const std::string& body) {
    return Send("POST", url, body);
}

}  // namespace vorquel::checkd::testing
