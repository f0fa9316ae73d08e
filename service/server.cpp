#include "service/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "service/handler.h"

namespace vorquel::checkd {

struct CheckServer::Impl {
    AvailabilitySource& source;
    ServerConfig config;
    MHD_Daemon* daemon = nullptr;
    std::string address;
    // Checks between the source's call and the end of their reply, for Drain.
    std::mutex checksMutex;
    std::condition_variable checksDone;
    int checksInFlight = 0;
};

namespace {

// A body that overflows without a Content-Length is read on (and dropped) up
// to this much, so that the client still gets its 413; beyond it the
// connection is cut.
constexpr std::size_t kMaxDiscardBytes = 1024 * 1024;

struct RequestState {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string method, path;
    std::string body;
    std::size_t discarded = 0;
    bool overflow = false;
    int status = 0;
    bool counted = false;  // in checksInFlight until completed
    std::string logDetail;
};

MHD_Result Reply(MHD_Connection* connection, RequestState& state, int status,
                 const std::string& contentType, const std::string& body,
                 const char* allow = nullptr, const std::string& retryAfter = {}) {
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
    MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    state.status = status;
    return queued;
}

MHD_Result ReplyPlain(MHD_Connection* connection, RequestState& state, int status, const char* text,
                      const char* allow = nullptr) {
    return Reply(connection, state, status, "text/plain; charset=us-ascii",
                 std::to_string(status) + " " + text + "\n", allow);
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* uploadData, size_t* uploadSize,
                     void** requestContext) {
    auto& impl = *static_cast<CheckServer::Impl*>(cls);
    auto* state = static_cast<RequestState*>(*requestContext);
    if (state == nullptr) {
        // Headers are in, the body (if any) is not: refuse early what needs no body.
        state = new RequestState;
        state->method = method;
        state->path = url;
        *requestContext = state;
        if (state->path != kCheckPath) {
            return ReplyPlain(connection, *state, MHD_HTTP_NOT_FOUND, "Not Found");
        }
        if (state->method != MHD_HTTP_METHOD_POST) {
            return ReplyPlain(connection, *state, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed",
                              "POST");
        }
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr && std::strtoull(length, nullptr, 10) > impl.config.maxBodyBytes) {
            return ReplyPlain(connection, *state, MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large");
        }
        return MHD_YES;
    }
    if (state->status != 0) {
        // A reply is queued already; whatever body still arrives is not wanted.
        *uploadSize = 0;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        if (!state->overflow && state->body.size() + *uploadSize <= impl.config.maxBodyBytes) {
            state->body.append(uploadData, *uploadSize);
        } else {
            state->overflow = true;
            state->body.clear();
            state->discarded += *uploadSize;
            if (state->discarded > kMaxDiscardBytes) {
                return MHD_NO;
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (state->overflow) {
        return ReplyPlain(connection, *state, MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large");
    }
    {
        std::lock_guard lock(impl.checksMutex);
        ++impl.checksInFlight;
        state->counted = true;
    }
    CheckReply reply = HandleCheckBody(state->body, impl.source);
    state->logDetail = std::move(reply.logDetail);
    return Reply(connection, *state, reply.status, reply.contentType, reply.body, nullptr,
                 reply.retryAfter);
}

void OnCompleted(void* cls, MHD_Connection* /*connection*/, void** requestContext,
                 MHD_RequestTerminationCode code) {
    auto& impl = *static_cast<CheckServer::Impl*>(cls);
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
        std::string line = state->method + " " + state->path + " " +
                           (state->status != 0 ? std::to_string(state->status) : "-") + " ";
        if (!state->logDetail.empty()) {
            line += state->logDetail + " ";
        }
        line += timing;
        if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            line += " aborted";
        }
        impl.config.log(line);
    }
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

}  // namespace

CheckServer::CheckServer(AvailabilitySource& source, ServerConfig config)
    : impl_(new Impl{source, std::move(config), nullptr, {}, {}, {}, 0}) {}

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
    int rc = getaddrinfo(impl_->config.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = "cannot resolve " + impl_->config.host + ": " + gai_strerror(rc);
        return false;
    }
    sockaddr_storage addr{};
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);

    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_ERROR_LOG | MHD_USE_POLL;
    if (addr.ss_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    impl_->daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, impl_.get(), MHD_OPTION_SOCK_ADDR,
                         reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_LIMIT,
                         impl_->config.connectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
                         impl_->config.idleTimeoutSeconds, MHD_OPTION_NOTIFY_COMPLETED,
                         &OnCompleted, impl_.get(), MHD_OPTION_END);
    if (impl_->daemon == nullptr) {
        *error = "cannot listen on " + impl_->config.host + ":" + port +
                 " (address in use, not local, or not permitted)";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_LISTEN_FD);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (info != nullptr &&
        getsockname(info->listen_fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
        impl_->address = FormatAddress(bound);
    } else {
        impl_->address = FormatAddress(addr);
    }
    return true;
}

std::string CheckServer::Address() const {
    return impl_->address;
}

bool CheckServer::Drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->checksMutex);
    return impl_->checksDone.wait_for(lock, limit, [&] { return impl_->checksInFlight == 0; });
}

void CheckServer::Stop() {
    if (impl_->daemon != nullptr) {
        MHD_stop_daemon(impl_->daemon);
        impl_->daemon = nullptr;
    }
}

}  // namespace vorquel::checkd
