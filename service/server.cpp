/*
 * Serves the check form, the JSON API and the bundled web files over HTTP through libmicrohttpd,
 * behind a ConnectionKeeper that accepts sockets and hands them to the library. A request passes
 * through OnRequestLine, where its state is made, and then OnRequest. OnRequest judges framing,
 * access, route, method and declared size from the headers, gathers the body, then answers.
 * OnCompleted logs the request and frees its state. Form checks call the source on the
 * connection's own thread, while API checks start a run whose response carries the results.
 * checksInFlight, under checksMutex, counts both kinds so that Drain can wait for them, and Stop
 * takes down keeper, socket and daemon in that order.
 */
#include "service/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "availability/loopback.h"
#include "service/access_rules.h"
#include "service/api_handler.h"
#include "service/api_request.h"
#include "service/api_response.h"
#include "service/body_framing.h"
#include "service/client_budget.h"
#include "service/connection_keeper.h"
#include "service/engine_source.h"
#include "service/handler.h"
#include "service/log_text.h"
#include "service/log_throttle.h"
#include "service/web_page.h"

namespace vorquel::checkd {

// Shared by every callback: the library passes a pointer to it as cls.
struct CheckServer::Impl {
    Impl(AvailabilitySource& s, ServerConfig c)
        : source(s), config(std::move(c)), budget(config.clientNamesPerMinute) {}

    AvailabilitySource& source;
    ServerConfig config;
    // One budget for all clients, handed to every API check through StartApiCheck; sized from
    // clientNamesPerMinute.
    ClientBudget budget;
    MHD_Daemon* daemon = nullptr;
    int listenFd = -1;
    std::unique_ptr<ConnectionKeeper> keeper;
    LogThrottle libraryMessages;
    std::string address;
    // Checks between the source's call and the end of their reply, for Drain.
    std::mutex checksMutex;
    std::condition_variable checksDone;
    // Raised when a form check or an API run starts and lowered in OnCompleted, with checksDone
    // signalled each time it drops.
    int checksInFlight = 0;

    // Only written when a log is configured; the throttle may drop a line (nullopt) or hand back a
    // line to write in its place.
    void Diagnose(const std::string& line) {
        if (config.log) {
            if (std::optional<std::string> out = libraryMessages.Pass(line)) {
                config.log(*out);
            }
        }
    }
};

namespace {

// A body that overflows without a Content-Length is read on (and dropped) up
// to this much, so that the client still gets its 413; beyond it the
// connection is cut.
constexpr std::size_t kMaxDiscardBytes = 1024 * 1024;

// One per request. OnRequestLine creates it (or OnRequest does, if that never ran), the library
// carries it as the request context, and OnCompleted deletes it.
struct RequestState {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string target;  // as the client sent it, before any decoding
    // False until OnRequest's first call, which judges the headers; later calls only bring body
    // bytes or end the request.
    bool headersIn = false;
    std::string method, path;
    std::string body;
    std::size_t discarded = 0;
    // Sticky once set: the body is dropped, and later chunks only add to discarded.
    bool overflow = false;
    // 0 while no reply is queued. A non-zero value tells OnRequest to ignore further body and
    // tells OnCompleted which status to log.
    int status = 0;
    bool counted = false;  // in checksInFlight until completed
    std::string logDetail;
    Route route = Route::Other;
    std::string client;  // the client's address, for its budget
};

// The JSON API's paths: the whole answer at once, or streamed.
constexpr std::string_view kApiPath = "/api/check";
constexpr std::string_view kApiStreamPath = "/api/check/stream";

// Sent with everything but the window's form: only the service's own files
// may run or style the page, nothing may frame it, and the address (which
// may hold the token) is never passed on.
constexpr std::pair<const char*, const char*> kWebHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
     "img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cache-Control", "no-store"},
};

// The form path is tested first, then both API paths, then the bundled files. The English flag
// here only tests that such a file exists. Any other path is Other.
Route RouteOf(std::string_view path) {
    if (path == kCheckPath) {
        return Route::Form;
    }
    if (path == kApiPath || path == kApiStreamPath) {
        return Route::Api;
    }
    if (FindWebFile(path, false) != nullptr) {
        return Route::Page;
    }
    return Route::Other;
}

// The client's IP as text for its budget: "-" without an address, and empty for a family other
// than IPv4 or IPv6, because the zeroed buffer stays empty.
std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr) {
        return "-";
    }
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    }
    return text;
}

const sockaddr* ClientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? info->client_addr : nullptr;
}

// An absent header gives an empty view, the same as a header sent empty.
std::string_view HeaderValue(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

// Queues a whole in-memory reply. The library copies the body (MUST_COPY), and destroying our
// handle after queueing leaves the queued response alive. Allow and Retry-After are added only
// when given, and every route but the form gets kWebHeaders.
MHD_Result Reply(CheckServer::Impl& impl, MHD_Connection* connection, RequestState& state,
                 int status, const std::string& contentType, const std::string& body,
                 const char* allow = nullptr, const std::string& retryAfter = {},
                 bool close = false) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
    if (allow != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    }
    if (!retryAfter.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, retryAfter.c_str());
    }
    if (close) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    if (state.route != Route::Form) {
        for (const auto& [name, value] : kWebHeaders) {
            MHD_add_response_header(response, name, value);
        }
    }
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    // Set even when queueing failed, so later calls skip the body and the log shows the status
    // meant.
    state.status = status;
    // The request is in (or refused): from here only the idle timeout
    // applies, however long the source takes or the client reads.
    impl.keeper->Answering(connection);
    return queued;
}

MHD_Result ReplyApiError(CheckServer::Impl& impl, MHD_Connection* connection, RequestState& state,
                         const ApiError& error) {
    // The message goes to the log escaped, so it stays one quoted field.
    state.logDetail = "error=\"" + EscapeForLog(error.message) + "\"";
    return Reply(impl, connection, state, error.status, "application/json", ApiErrorBody(error));
}

MHD_Result ReplyPlain(CheckServer::Impl& impl, MHD_Connection* connection, RequestState& state,
                      int status, const char* text, const char* allow = nullptr) {
    // The body is the status and text on one line, e.g. "404 Not Found\n".
    return Reply(impl, connection, state, status, "text/plain; charset=us-ascii",
                 std::to_string(status) + " " + text + "\n", allow);
}

// A served API request answers as its results come, from the connection's
// own thread; an error answers at once.
MHD_Result StartApi(CheckServer::Impl& impl, MHD_Connection* connection, RequestState& state) {
    ApiForm form = state.path == kApiStreamPath ? ApiForm::Stream : ApiForm::Whole;
    ApiRun::Log log;
    if (impl.config.log) {
        // A copy of the log: the engine's threads may call it after the server is gone.
        log = [write = impl.config.log](const availability::Decision& d) {
            write(DecisionLogLine(d));
        };
    }
    // A refusal (no run) is answered at once, with the status, body and any Retry-After that
    // StartApiCheck gave.
    ApiStart start = StartApiCheck(state.body, form, state.client, *impl.config.engine, impl.budget,
                                   std::move(log));
    state.logDetail = std::move(start.logDetail);
    if (!start.run) {
        return Reply(impl, connection, state, start.status, "application/json", start.body, nullptr,
                     start.retryAfter);
    }
    {
        // Counted before the response exists; only OnCompleted lowers the count again, once the
        // reply has ended.
        std::lock_guard lock(impl.checksMutex);
        ++impl.checksInFlight;
        state.counted = true;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // Read before start.run is moved into the response, which owns the run from then on.
    std::string domains = std::to_string(start.run->Domains());
    MHD_Response* response =
        MakeApiResponse(std::move(start.run), info != nullptr ? info->connect_fd : -1);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, ApiContentType(form));
    // How many results will come, before the first: a page can show its progress.
    MHD_add_response_header(response, "Vorquel-Domains", domains.c_str());
    for (const auto& [name, value] : kWebHeaders) {
        MHD_add_response_header(response, name, value);
    }
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    state.status = MHD_HTTP_OK;
    impl.keeper->Answering(connection);
    return queued;
}

// Called once the request line is read, before the headers: the request's
// state starts here, so that the log has the target even of a request whose
// headers never complete.
void* OnRequestLine(void* /*cls*/, const char* target, MHD_Connection* /*connection*/) {
    // The library keeps the returned pointer as the request's context, where OnRequest finds it in
    // *requestContext.
    auto* state = new RequestState;
    state->target = target;
    return state;
}

// Appends each header to the vector passed as cls. A header without a value is kept with an empty
// one, and MHD_YES lets the iteration go on.
MHD_Result CollectHeader(void* cls, MHD_ValueKind /*kind*/, const char* name, const char* value) {
    static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
        name, value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadSize,
                     void** requestContext) {
    auto& impl = *static_cast<CheckServer::Impl*>(cls);
    auto* state = static_cast<RequestState*>(*requestContext);
    // Falls back to a fresh state if the request-line callback left none, so the code below never
    // sees null.
    if (state == nullptr) {
        state = new RequestState;
        state->target = url;
        *requestContext = state;
    }
    if (!state->headersIn) {
        // Headers are in, the body (if any) is not: refuse early what needs no body.
        state->headersIn = true;
        impl.keeper->HeadersIn(connection);
        state->method = method;
        state->path = url;
        std::vector<std::pair<std::string, std::string>> headers;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &headers);
        // Framing is judged from all headers and the HTTP version before anything else, so a
        // request with a doubtful body is refused first.
        FramingVerdict framing = JudgeBodyFraming(headers, version);
        if (framing.status != 0) {
            // The body's end is in doubt, so nothing after it on this
            // connection can be trusted to start a request.
            state->logDetail = "error=\"" + framing.reason + "\"";
            return Reply(impl, connection, *state, framing.status, "text/plain; charset=us-ascii",
                         std::to_string(framing.status) + " " + framing.reason + "\n", nullptr, {},
                         true);
        }
        state->route = RouteOf(state->path);
        // The raw address feeds the access rules, its text form the client budget.
        const sockaddr* client = ClientAddress(connection);
        state->client = AddressText(client);
        AccessRequest access;
        access.client = client;
        access.route = state->route;
        access.method = state->method;
        access.host = HeaderValue(connection, MHD_HTTP_HEADER_HOST);
        access.origin = HeaderValue(connection, "Origin");
        access.cookie = HeaderValue(connection, MHD_HTTP_HEADER_COOKIE);
        access.authorization = HeaderValue(connection, MHD_HTTP_HEADER_AUTHORIZATION);
        const char* queryToken =
            MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "token");
        access.queryToken = queryToken != nullptr ? queryToken : "";
        // Status 0 means admitted; any other value is the refusal's HTTP status, answered as JSON
        // on the API route and as UTF-8 text elsewhere.
        AccessVerdict verdict = JudgeAccess(impl.config.access, access);
        if (verdict.status != 0) {
            state->logDetail = "refused=\"" + verdict.reason + "\"";
            if (state->route == Route::Api) {
                return ReplyApiError(impl, connection, *state,
                                     {verdict.status, "", verdict.reason});
            }
            return Reply(impl, connection, *state, verdict.status, "text/plain; charset=utf-8",
                         std::to_string(verdict.status) + " " + verdict.reason + "\n");
        }
        if (verdict.setCookie) {
            // The token leaves the address bar: the page is asked again
            // without it, with the cookie that now holds it.
            MHD_Response* response =
                MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            if (response == nullptr) {
                return MHD_NO;
            }
            MHD_add_response_header(response, MHD_HTTP_HEADER_SET_COOKIE,
                                    TokenCookie(impl.config.access.token).c_str());
            MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, state->path.c_str());
            for (const auto& [name, value] : kWebHeaders) {
                MHD_add_response_header(response, name, value);
            }
            MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_SEE_OTHER, response);
            MHD_destroy_response(response);
            state->status = MHD_HTTP_SEE_OTHER;
            impl.keeper->Answering(connection);
            return queued;
        }
        // Bundled files take only GET and HEAD, and they need no body. Accept-Language may pick a
        // different file for the same path.
        if (state->route == Route::Page) {
            if (state->method != MHD_HTTP_METHOD_GET && state->method != MHD_HTTP_METHOD_HEAD) {
                return ReplyPlain(impl, connection, *state, MHD_HTTP_METHOD_NOT_ALLOWED,
                                  "Method Not Allowed", "GET, HEAD");
            }
            bool english = PrefersEnglish(HeaderValue(connection, MHD_HTTP_HEADER_ACCEPT_LANGUAGE));
            const WebFile* file = FindWebFile(state->path, english);
            return Reply(impl, connection, *state, MHD_HTTP_OK, std::string(file->contentType),
                         std::string(file->body));
        }
        if (state->route == Route::Other ||
            (state->route == Route::Api && impl.config.engine == nullptr)) {
            return ReplyPlain(impl, connection, *state, MHD_HTTP_NOT_FOUND, "Not Found");
        }
        if (state->method != MHD_HTTP_METHOD_POST) {
            return ReplyPlain(impl, connection, *state, MHD_HTTP_METHOD_NOT_ALLOWED,
                              "Method Not Allowed", "POST");
        }
        std::size_t limit =
            state->route == Route::Api ? impl.config.maxApiBodyBytes : impl.config.maxBodyBytes;
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        // A declared length over the route's limit is refused before any body is read: with
        // maxBodyBytes 4096, a Content-Length of 5000 gets 413 at once.
        if (length != nullptr && std::strtoull(length, nullptr, 10) > limit) {
            if (state->route == Route::Api) {
                return ReplyApiError(
                    impl, connection, *state,
                    {413, "", "the body is over " + std::to_string(limit) + " bytes"});
            }
            return ReplyPlain(impl, connection, *state, MHD_HTTP_CONTENT_TOO_LARGE,
                              "Content Too Large");
        }
        // Headers passed: the library now delivers the body in chunks, then makes one last call
        // with *uploadSize 0.
        return MHD_YES;
    }
    if (state->status != 0) {
        // A reply is queued already; whatever body still arrives is not wanted.
        *uploadSize = 0;
        return MHD_YES;
    }
    // Every chunk is marked consumed by setting *uploadSize to 0, or the library would hand it
    // over again.
    if (*uploadSize > 0) {
        std::size_t limit =
            state->route == Route::Api ? impl.config.maxApiBodyBytes : impl.config.maxBodyBytes;
        // The limit covers the whole body. With limit 4096 and 4000 bytes held, a 200-byte chunk
        // makes 4200: the body is cleared, overflow is set and discarded becomes 200.
        if (!state->overflow && state->body.size() + *uploadSize <= limit) {
            state->body.append(uploadData, *uploadSize);
        } else {
            state->overflow = true;
            state->body.clear();
            state->discarded += *uploadSize;
            // Beyond kMaxDiscardBytes of dropped body, MHD_NO makes the library close the
            // connection without a reply.
            if (state->discarded > kMaxDiscardBytes) {
                return MHD_NO;
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    // On the last call, an overflowing body is answered only now, after it was read through, so
    // that the client sees the 413.
    if (state->overflow) {
        if (state->route == Route::Api) {
            return ReplyApiError(impl, connection, *state, {413, "", "the body is too large"});
        }
        return ReplyPlain(impl, connection, *state, MHD_HTTP_CONTENT_TOO_LARGE,
                          "Content Too Large");
    }
    if (state->route == Route::Api) {
        return StartApi(impl, connection, *state);
    }
    {
        // Counted before the source is called, so that Drain waits for this check.
        std::lock_guard lock(impl.checksMutex);
        ++impl.checksInFlight;
        state->counted = true;
    }
    impl.keeper->Answering(connection);  // the source may take its time
    // Runs on this connection's own thread (one thread per connection), so a slow source holds up
    // only this client.
    CheckReply reply = HandleCheckBody(state->body, impl.source);
    state->logDetail = std::move(reply.logDetail);
    return Reply(impl, connection, *state, reply.status, reply.contentType, reply.body, nullptr,
                 reply.retryAfter);
}

void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode code) {
    auto& impl = *static_cast<CheckServer::Impl*>(cls);
    // Told first, even when no state exists, so the keeper always learns that the request ended.
    impl.keeper->RequestDone(connection);  // a kept-alive connection awaits its next request
    auto* state = static_cast<RequestState*>(*requestContext);
    if (state == nullptr) {
        return;
    }
    *requestContext = nullptr;
    if (impl.config.log) {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              state->start)
                        .count();
        char timing[32];
        std::snprintf(timing, sizeof timing, "ms=%.2f", ms);
        // The method and the path come from the client: escaped, so that
        // one request stays one line of one field each.
        std::string line = (state->method.empty() ? "-" : EscapeRequestData(state->method)) + " " +
                           EscapeRequestData(DecodeTargetPath(state->target)) + " " +
                           (state->status != 0 ? std::to_string(state->status) : "-") + " ";
        if (!state->logDetail.empty()) {
            line += state->logDetail + " ";
        }
        line += timing;
        // Any end other than normal completion, such as a timeout or a client gone, is marked
        // aborted.
        if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            line += " aborted";
        }
        impl.config.log(line);
    }
    // Only requests that raised checksInFlight lower it, and notify_all wakes Drain to test for
    // zero.
    if (state->counted) {
        std::lock_guard lock(impl.checksMutex);
        --impl.checksInFlight;
        impl.checksDone.notify_all();
    }
    delete state;
}

std::string FormatAddress(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a6.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a6.sin6_port));
    }
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a4.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a4.sin_port));
}

void OnConnection(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                  MHD_ConnectionNotificationCode code) {
    auto& impl = *static_cast<CheckServer::Impl*>(cls);
    // STARTED registers the socket with the keeper; every other notification is taken as the
    // connection closing.
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        impl.keeper->Started(connection, info != nullptr ? info->connect_fd : -1);
    } else {
        impl.keeper->Closed(connection);
    }
}

// The library's own messages (a client gone mid-request, a malformed request):
// throttled like the keeper's, as a crowd of bad clients repeats them.
void OnLibraryMessage(void* cls, const char* format, va_list args) {
    // Messages longer than the 512-byte buffer are cut short. Trailing CR and LF are trimmed and
    // the rest is escaped, so each message stays one log line.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    static_cast<CheckServer::Impl*>(cls)->Diagnose("http: " + EscapeLine(line));
}

// A listening socket for addr, non-blocking; -1 with errno on failure.
int Listen(const sockaddr_storage& addr) {
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    // SO_REUSEADDR lets a restart bind the port while old connections linger in TIME_WAIT.
    // IPV6_V6ONLY keeps an IPv6 socket from taking IPv4 as well.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (addr.ss_family == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    socklen_t length = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        // errno is saved across close, so the caller reports the bind or listen failure.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

// Only the first address the host resolves to is judged, and a host that does not resolve counts
// as not loopback.
bool ListensOnLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    bool loopback = availability::IsLoopbackAddress(found->ai_addr);
    freeaddrinfo(found);
    return loopback;
}

CheckServer::CheckServer(AvailabilitySource& source, ServerConfig config)
    : impl_(new Impl(source, std::move(config))) {}

CheckServer::~CheckServer() {
    Stop();
}

bool CheckServer::Start(std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(impl_->config.port);
    // Only the first result is used, whichever family getaddrinfo lists first.
    int rc = getaddrinfo(impl_->config.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = "cannot resolve " + impl_->config.host + ": " + gai_strerror(rc);
        return false;
    }
    sockaddr_storage addr{};
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    // The resolved address decides loopbackOnly, replacing whatever the config held; any other
    // address requires a token.
    impl_->config.access.loopbackOnly =
        availability::IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&addr));
    if (!impl_->config.access.loopbackOnly && impl_->config.access.token.empty()) {
        *error = "listening on " + impl_->config.host + " (not loopback) needs a token";
        return false;
    }

    impl_->listenFd = Listen(addr);
    if (impl_->listenFd < 0) {
        *error = "cannot listen on " + impl_->config.host + ":" + port + " (" +
                 std::strerror(errno) + ")";
        return false;
    }
    // Connections are accepted by the keeper and handed to the library, which
    // has no listening socket of its own; its limit is a backstop above the
    // keeper's, as it counts a connection a little longer after it closed.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_ERROR_LOG | MHD_USE_POLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &OnRequest, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER,
        &OnLibraryMessage, impl_.get(), MHD_OPTION_CONNECTION_LIMIT,
        2 * impl_->config.connectionLimit + 16, MHD_OPTION_CONNECTION_TIMEOUT,
        impl_->config.idleTimeoutSeconds, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, impl_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, impl_.get(), MHD_OPTION_URI_LOG_CALLBACK,
        &OnRequestLine, nullptr, MHD_OPTION_END);
    if (impl_->daemon == nullptr) {
        *error = "cannot start the HTTP server";
        Stop();
        return false;
    }
    KeeperConfig keeper;
    keeper.limit = impl_->config.connectionLimit;
    keeper.headerDeadline = impl_->config.headerDeadline;
    keeper.bodyDeadline = impl_->config.bodyDeadline;
    MHD_Daemon* daemon = impl_->daemon;
    // The keeper gives each accepted socket to the daemon, and gets false if the library refuses
    // it.
    keeper.handOver = [daemon](int fd, const sockaddr* peer, socklen_t peerLength) {
        return MHD_add_connection(daemon, fd, peer, peerLength) == MHD_YES;
    };
    keeper.log = impl_->config.log;
    // Created before it starts: the library's callbacks reach it from here on.
    impl_->keeper = std::make_unique<ConnectionKeeper>(impl_->listenFd, std::move(keeper));
    if (!impl_->keeper->Start(error)) {
        Stop();
        return false;
    }

    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // getsockname gives the port actually bound, e.g. the one the system chose when port 0 was
    // asked for; the resolved address is the fallback.
    if (getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        impl_->address = FormatAddress(bound);
    } else {
        impl_->address = FormatAddress(addr);
    }
    return true;
}

std::string CheckServer::Address() const {
    return impl_->address;
}

// Waits up to limit for checksInFlight to reach 0, returning true if it did and false on timeout.
// The predicate form also copes with spurious wake-ups.
bool CheckServer::Drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->checksMutex);
    return impl_->checksDone.wait_for(lock, limit, [&] { return impl_->checksInFlight == 0; });
}

// The keeper stops accepting, the socket closes, then the daemon stops, and its close callbacks
// still reach the keeper; only then is the keeper freed. Each step checks and resets its member,
// so Stop after a failed Start, or from the destructor, repeats nothing.
void CheckServer::Stop() {
    if (impl_->keeper) {
        impl_->keeper->Stop();  // accepts no more; the library still reports closes to it
    }
    if (impl_->listenFd >= 0) {
        close(impl_->listenFd);
        impl_->listenFd = -1;
    }
    if (impl_->daemon != nullptr) {
        MHD_stop_daemon(impl_->daemon);
        impl_->daemon = nullptr;
    }
    impl_->keeper.reset();
}

}  // namespace vorquel::checkd
