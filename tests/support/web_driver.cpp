/*
 * Drives a headless Chromium through chromedriver. The constructor makes a temporary profile
 * folder, starts chromedriver as a child process on a free loopback port, and asks it for a
 * browser session. Each action is a WebDriver HTTP request sent by Call through libcurl. Call
 * unwraps the reply's "value" and turns transport or parse failures into an object with an "error"
 * key. Commands that return nothing succeed when that value is JSON null. The destructor deletes
 * the session, stops the driver and removes the profile, in that order.
 */
#include "tests/support/web_driver.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>

namespace vorquel::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kDriver = "/usr/bin/chromedriver";
constexpr const char* kBrowser = "/usr/bin/chromium";
// WebDriver's key for an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A loopback port free at the moment of asking.
int FreePort() {
    // Binds port 0 so the kernel picks a port, reads it back with getsockname, and closes the
    // socket; it returns -1 if bind or getsockname fails.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// libcurl write callback: appends size*count bytes to the std::string given as WRITEDATA and
// reports all of them taken, so the transfer goes on.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Gathers 6 bits per base64 digit and emits a byte whenever at least 8 are held; '=' and any other
// character are skipped. For "TQ==": T=19 gives 6 bits, then Q=16 makes value 1232 with 12 bits,
// so one byte (1232>>4)&0xFF = 77 ('M') is emitted and the last 4 bits are dropped.
std::string DecodeBase64(const std::string& text) {
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : text) {
        int digit = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
        if (digit < 0) {
            continue;
        }
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

WebDriver::WebDriver(const std::string& downloadDir, const std::string& language) {
    if (access(kDriver, X_OK) != 0 || access(kBrowser, X_OK) != 0) {
        error_ = "chromium and chromium-driver are not installed";
        return;
    }
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char profile[] = "/tmp/vorquel-browser-XXXXXX";
    if (mkdtemp(profile) == nullptr) {
        error_ = "cannot make a profile folder";
        return;
    }
    profileDir_ = profile;
    // StartDriver fills error_ itself when it fails.
    if (!StartDriver()) {
        return;
    }
    json options = {
        {"binary", kBrowser},
        {"args",
         {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-dev-shm-usage", "--window-size=1200,900", "--lang=" + language,
          "--user-data-dir=" + profileDir_}},
        {"prefs",
         {{"download.default_directory", downloadDir},
          {"download.prompt_for_download", false},
          {"intl.accept_languages", language}}},
    };
    json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}};
    json answer = Call("POST", "/session", capabilities);
    // Call has already unwrapped "value", so the session id sits at the top level; an error object
    // has no sessionId and ends up in error_.
    if (answer.contains("sessionId") && answer["sessionId"].is_string()) {
        session_ = answer["sessionId"];
    } else {
        error_ = "no browser session: " + answer.dump();
    }
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        Call("DELETE", "/session/" + session_);
    }
    if (driverPid_ > 0) {
        // waitpid after SIGTERM reaps the child so it is not left as a zombie.
        kill(driverPid_, SIGTERM);
        waitpid(driverPid_, nullptr, 0);
    }
    if (!profileDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(profileDir_, ec);
    }
}

bool WebDriver::StartDriver() {
    int port = FreePort();
    int out[2];
    // O_CLOEXEC keeps the pipe out of other programs; dup2 in the child clears the flag on fd 1,
    // so chromedriver still writes to the pipe.
    if (port <= 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "cannot prepare chromedriver";
        return false;
    }
    std::string portArg = "--port=" + std::to_string(port);
    pid_t pid = fork();
    // Child: stdout goes to the pipe so the parent can see the ready message, and stderr goes to
    // /dev/null; exit status 127 marks a failed exec.
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(kDriver, kDriver, portArg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child's copy closes, which ends
    // the loop instead of blocking.
    close(out[1]);
    driverPid_ = pid;
    driverUrl_ = "http://127.0.0.1:" + std::to_string(port);
    // The driver says on its standard output when it listens.
    std::string said;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    bool ready = false;
    // Reads until the text appears, the 20 s deadline passes, poll times out or fails, or the pipe
    // ends. The output accumulates, so a message split across reads is still found.
    while (!ready && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[512];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
        ready = said.find("started successfully") != std::string::npos;
    }
    close(out[0]);
    if (!ready) {
        error_ = "chromedriver did not start: " + said;
    }
    return ready;
}

json WebDriver::Call(const std::string& method, const std::string& path, const json& body) {
    std::string url = driverUrl_ + path;
    // A null body sends nothing, and only POST attaches the body.
    std::string sent = body.is_null() ? std::string() : body.dump();
    std::string received;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // CUSTOMREQUEST sets the verb for GET and DELETE as well; for POST, the fields set below
    // supply the body.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        return {{"error", curl_easy_strerror(code)}};
    }
    // Non-throwing parse; a reply that is not JSON comes back as its raw text under "error".
    json answer = json::parse(received, nullptr, false);
    if (answer.is_discarded()) {
        return {{"error", received}};
    }
    return answer.contains("value") ? answer["value"] : answer;
}

bool WebDriver::Navigate(const std::string& url) {
    json answer = Call("POST", "/session/" + session_ + "/url", {{"url", url}});
    // The navigate command yields null on success, while any failure yields an object.
    return answer.is_null();
}

json WebDriver::Execute(const std::string& script, json args) {
    return Call("POST", "/session/" + session_ + "/execute/sync",
                {{"script", script}, {"args", std::move(args)}});
}

json WebDriver::ExecuteAsync(const std::string& script, std::chrono::milliseconds limit,
                             json args) {
    // Sets the session's script timeout before running the script; that call's result is ignored.
    Call("POST", "/session/" + session_ + "/timeouts", {{"script", limit.count()}});
    return Call("POST", "/session/" + session_ + "/execute/async",
                {{"script", script}, {"args", std::move(args)}});
}

std::string WebDriver::Find(const std::string& css) {
    json answer = Call("POST", "/session/" + session_ + "/element",
                       {{"using", "css selector"}, {"value", css}});
    // A found element is an object keyed by kElementKey; an error object lacks that key, so the
    // result is empty.
    if (answer.is_object() && answer.contains(kElementKey)) {
        return answer[kElementKey];
    }
    return {};
}

bool WebDriver::Click(const std::string& element) {
    return Call("POST", "/session/" + session_ + "/element/" + element + "/click", json::object())
        .is_null();
}

bool WebDriver::Type(const std::string& element, const std::string& text) {
    return Call("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}})
        .is_null();
}

bool WebDriver::Clear(const std::string& element) {
    return Call("POST", "/session/" + session_ + "/element/" + element + "/clear", json::object())
        .is_null();
}

std::string WebDriver::Screenshot() {
    json answer = Call("GET", "/session/" + session_ + "/screenshot");
    // The screenshot arrives as base64 text; any other answer gives an empty string.
    return answer.is_string() ? DecodeBase64(answer.get<std::string>()) : std::string();
}

}  // namespace vorquel::testing
