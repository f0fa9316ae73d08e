#include "http/inet.h"

#include "http/cookie_store.h"
#include "http/proxy_list.h"
#include "http/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorquel {

struct NetRoot {
    Text agent;
    bool viaProxy = false;
    std::string proxy;  // host:port of the HTTP proxy when viaProxy
    std::shared_ptr<NetCancel> cancel;
};

// Each handle carries what the handle it was opened from knows.
struct NetConnection : NetRoot {
    Text host;
    int port = 80;
};

struct NetRequest : NetConnection {
    Text verb;
    Text path;
    long httpVersion = CURL_HTTP_VERSION_1_1;

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::string url;
    std::string target;
    std::string cookieLine;
    std::string data;

    bool sent = false;
    bool done = false;    // the transfer has ended, well or not
    bool failed = false;  // it ended with an error, or was cancelled
    bool paused = false;  // the write callback asked libcurl to hold the body

    // Response body bytes received and not yet read: body[head, end).
    std::string body;
    std::size_t head = 0;

    // The header block of the last response, CRLF line ends.
    std::string rawHeaders;
    bool headersComplete = false;
};

namespace {

// Body bytes held for the reader before the transfer is paused. A reader that
// asks for little at a time (512 bytes) still finds plenty at hand, and a
// server streaming without end cannot fill the memory.
constexpr std::size_t kBodyBufferLimit = 256 * 1024;
// A paused transfer resumes once the reader has drained the buffer to this level,
// so that resuming (which costs a round through libcurl) happens once per many reads.
constexpr std::size_t kBodyBufferResume = kBodyBufferLimit / 4;

thread_local std::shared_ptr<NetCancel> t_threadCancel;

// True when libcurl is ready; a failed start-up fails every request cleanly.
bool InitCurlOnce() {
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialized;
}

// ---- libcurl callbacks -----------------------------------------------------

std::size_t OnBody(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<NetRequest*>(user);
    std::size_t total = size * count;
    if (request->cancel && request->cancel->Cancelled()) {
        return 0;  // ends the transfer with a write error
    }
    if (request->body.size() - request->head >= kBodyBufferLimit) {
        request->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (request->head > 0 && request->head == request->body.size()) {
        request->body.clear();
        request->head = 0;
    }
    request->body.append(bytes, total);
    return total;
}

std::size_t OnHeaderLine(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<NetRequest*>(user);
    std::size_t total = size * count;
    std::string_view line(bytes, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: an interim (1xx) response's block is replaced.
        request->rawHeaders.clear();
        request->headersComplete = false;
    }
    request->rawHeaders.append(line);
    request->rawHeaders.append("\r\n");
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            request->headersComplete = true;
        }
    }
    return total;
}

// ---- Driving a transfer ----------------------------------------------------

bool Cancelled(const NetRequest* request) {
    return request->cancel && request->cancel->Cancelled();
}

void EndTransfer(NetRequest* request, bool failed) {
    request->done = true;
    request->failed = request->failed || failed;
}

// One round of work on the transfer: let libcurl move what it can, and when
// nothing happened wait for the socket (or a cancellation) for a while.
void Pump(NetRequest* request, bool mayWait) {
    if (Cancelled(request)) {
        EndTransfer(request, true);
        return;
    }
    int running = 0;
    if (curl_multi_perform(request->multi, &running) != CURLM_OK) {
        EndTransfer(request, true);
        return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(request->multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            EndTransfer(request, message->data.result != CURLE_OK);
        }
    }
    if (request->done || !mayWait) {
        return;
    }
    if (request->body.size() > request->head) {
        return;
    }
    if (curl_multi_poll(request->multi, nullptr, 0, 1000, nullptr) != CURLM_OK ||
        Cancelled(request)) {
        EndTransfer(request, true);
    }
}

void Resume(NetRequest* request) {
    if (request->paused && request->body.size() - request->head <= kBodyBufferResume) {
        request->paused = false;
        // May call OnBody at once with the bytes libcurl held back.
        curl_easy_pause(request->easy, CURLPAUSE_CONT);
    }
}

// A caller's header line with nothing after its colon would mean "remove this
// header" to libcurl; written with a semicolon it goes out as the empty header.
std::string AsCurlHeaderLine(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        line.find_first_not_of(" \t", colon + 1) == std::string_view::npos) {
        return std::string(line.substr(0, colon)) + ";";
    }
    return std::string(line);
}

}  // namespace

// ---- Cancellation ----------------------------------------------------------

void NetCancel::Cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (waiter_ != nullptr) {
        // Should the wake-up fail, the wait still ends at its next round (at
        // most a second) and sees the flag.
        (void)curl_multi_wakeup(static_cast<CURLM*>(waiter_));
    }
}

void NetCancel::SetWaiter(void* multi) {
    std::lock_guard lock(mutex_);
    waiter_ = multi;
}

NetCancelScope::NetCancelScope(std::shared_ptr<NetCancel> cancel)
    : previous_(std::exchange(t_threadCancel, std::move(cancel))) {}

NetCancelScope::~NetCancelScope() {
    t_threadCancel = std::move(previous_);
}

bool NetCancelledOnThisThread() {
    return t_threadCancel && t_threadCancel->Cancelled();
}

// ---- Handles ---------------------------------------------------------------

NetRoot* OpenNetRoot(const Text& agent, NetAccess access, const Text& proxyList) {
    if (NetCancelledOnThisThread()) {
        return nullptr;
    }
    if (!InitCurlOnce()) {
        return nullptr;
    }
    auto* root = new NetRoot;
    root->agent = agent;
    root->cancel = t_threadCancel;
    if (access == NetAccess::NamedProxy) {
        root->proxy = HttpProxyOf(proxyList);
        if (root->proxy.empty()) {
            delete root;
            return nullptr;
        }
        root->viaProxy = true;
    }
    return root;
}

NetConnection* ConnectNet(NetRoot* root, const Text& host, int port) {
    if (root == nullptr || host.empty() || port < 0 || port > 65535) {
        return nullptr;
    }
    auto* connection = new NetConnection;
    static_cast<NetRoot&>(*connection) = *root;
    connection->host = host;
    connection->port = port == 0 ? 80 : port;
    return connection;
}

NetRequest* OpenNetRequest(NetConnection* connection, const Text& verb, const Text& path,
                           const Text& version, bool /*reload*/) {
    if (connection == nullptr || path.empty()) {
        return nullptr;
    }
    auto* request = new NetRequest;
    static_cast<NetConnection&>(*request) = *connection;
    request->verb = verb.empty() ? Text("GET") : verb;
    request->path = path;
    request->httpVersion = version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
    request->easy = curl_easy_init();
    request->multi = curl_multi_init();
    if (request->easy == nullptr || request->multi == nullptr) {
        CloseNetHandle(request);
        return nullptr;
    }
    return request;
}

bool SendNetRequest(NetRequest* request, const Text& headers, const Text& data) {
    if (request == nullptr || request->sent) {
        return false;
    }
    request->sent = true;
    if (Cancelled(request)) {
        EndTransfer(request, true);
        return false;
    }
    CURL* easy = request->easy;
    const std::string hostForm = UrlHostForm(request->host);
    const std::string hostPort = hostForm + ":" + std::to_string(request->port);
    request->url = "http://" + hostPort + "/";
    // The request line carries the path exactly as given; through a proxy it
    // carries the absolute URL, with the port only when it is not 80.
    request->target = request->path;
    if (request->viaProxy) {
        request->target = "http://" + (request->port == 80 ? hostForm : hostPort) + request->path;
    }

    // libcurl would add Accept and, for a body, Content-Type and Expect of its
    // own; the empty overrides keep them out while the caller's own lines of the
    // same names still go out, duplicates included.
    // Every option must take: a request that cannot be set up as asked (a path
    // or header too long for libcurl, no memory) fails without being sent, rather
    // than going out in another shape.
    bool setUp = true;
    auto append = [&](const char* line) {
        curl_slist* grown = curl_slist_append(request->headerList, line);
        setUp = setUp && grown != nullptr;
        if (grown != nullptr) {
            request->headerList = grown;
        }
    };
    auto set = [&](CURLoption option, auto value) {
        setUp = curl_easy_setopt(easy, option, value) == CURLE_OK && setUp;
    };
    for (const char* override : {"Accept:", "Content-Type:", "Expect:", "Proxy-Connection:"}) {
        append(override);
    }
    std::size_t pos = 0;
    while (pos < headers.size()) {
        std::size_t end = headers.find("\r\n", pos);
        if (end == std::string::npos) {
            end = headers.size();
        }
        if (end > pos) {
            std::string line = AsCurlHeaderLine(std::string_view(headers).substr(pos, end - pos));
            append(line.c_str());
        }
        pos = end + 2;
    }

    set(CURLOPT_URL, request->url.c_str());
    set(CURLOPT_REQUEST_TARGET, request->target.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_PROXY, request->viaProxy ? ("http://" + request->proxy).c_str() : "");
    set(CURLOPT_NOPROXY, "");
    if (!request->agent.empty()) {
        set(CURLOPT_USERAGENT, request->agent.c_str());
    }
    set(CURLOPT_HTTP_VERSION, request->httpVersion);
    set(CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when the request is closed (a time-out, the
    // window closing) is left to finish on its own thread instead of being
    // waited for: the resolver may block for as long as its servers stay silent.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTPHEADER, request->headerList);
    request->cookieLine = CookieLineFor(request->host);
    if (!request->cookieLine.empty()) {
        set(CURLOPT_COOKIE, request->cookieLine.c_str());
    }
    if (!data.empty()) {
        request->data = data;
        set(CURLOPT_POSTFIELDS, request->data.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->data.size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    if (request->verb == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (request->verb != (data.empty() ? "GET" : "POST")) {
        set(CURLOPT_CUSTOMREQUEST, request->verb.c_str());
    }
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, request);
    set(CURLOPT_HEADERFUNCTION, OnHeaderLine);
    set(CURLOPT_HEADERDATA, request);

    if (!setUp || curl_multi_add_handle(request->multi, easy) != CURLM_OK) {
        EndTransfer(request, true);
        return false;
    }
    if (request->cancel) {
        request->cancel->SetWaiter(request->multi);
        // A cancellation that came before the line above found no waiter to wake.
        if (Cancelled(request)) {
            EndTransfer(request, true);
            return false;
        }
    }
    while (!request->headersComplete && !request->done) {
        Pump(request, true);
    }
    return request->headersComplete && !Cancelled(request);
}

int ReadNetResponse(NetRequest* request, char* buffer, int n) {
    if (request == nullptr || !request->sent || n <= 0) {
        return 0;
    }
    for (;;) {
        if (Cancelled(request)) {
            EndTransfer(request, true);
            return 0;
        }
        std::size_t available = request->body.size() - request->head;
        if (available > 0) {
            std::size_t count = std::min(available, static_cast<std::size_t>(n));
            std::memcpy(buffer, request->body.data() + request->head, count);
            request->head += count;
            if (request->head == request->body.size()) {
                request->body.clear();
                request->head = 0;
            } else if (request->head >= kBodyBufferLimit) {
                request->body.erase(0, request->head);
                request->head = 0;
            }
            Resume(request);
            return static_cast<int>(count);
        }
        if (request->done) {
            return 0;
        }
        Resume(request);
        Pump(request, true);
    }
}

Text QueryRawHeaders(NetRequest* request) {
    if (request == nullptr || !request->headersComplete) {
        return Text();
    }
    return request->rawHeaders;
}

int QueryStatusCode(NetRequest* request) {
    if (request == nullptr || !request->headersComplete) {
        return 0;
    }
    long code = 0;
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

long long QueryContentLength(NetRequest* request) {
    if (request == nullptr || !request->headersComplete) {
        return -1;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(request->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    return static_cast<long long>(length);
}

void CloseNetHandle(NetRequest* request) {
    if (request == nullptr) {
        return;
    }
    if (request->cancel) {
        request->cancel->SetWaiter(nullptr);
    }
    if (request->multi != nullptr && request->easy != nullptr) {
        // Fails only for a handle never added (a request not sent): nothing to undo.
        (void)curl_multi_remove_handle(request->multi, request->easy);
    }
    if (request->easy != nullptr) {
        curl_easy_cleanup(request->easy);
    }
    if (request->multi != nullptr) {
        (void)curl_multi_cleanup(request->multi);  // its one handle has been removed above
    }
    curl_slist_free_all(request->headerList);
    delete request;
}

void CloseNetHandle(NetConnection* connection) {
    delete connection;
}

void CloseNetHandle(NetRoot* root) {
    delete root;
}

}  // namespace vorquel
