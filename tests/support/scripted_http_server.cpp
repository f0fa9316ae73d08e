/*
 * Runs an HTTP server on a loopback port that serves one connection at a time. The constructor
 * binds and listens, then starts a thread running Run, which accepts each client and hands it to
 * Serve. Serve reads one request with ReadRequest and records it. Under mutex_ it takes the next
 * queued reply, or the shared default, and plays it through SendAll, SendBody, Pause,
 * HoldUntilGone and WaitUntilSent. Each of those waits also polls stopEvent_, so the destructor's
 * single eventfd write ends whatever step the thread is in. Other threads read the counters and
 * recorded requests only under mutex_, and changed_ wakes the Wait methods.
 */
#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace vorquel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bounds that keep every loop of the server finite.
constexpr auto kRequestReadLimit = std::chrono::seconds(30);
// Idle replies and Partial replies with After::Hold keep a connection at most this long, even when
// the client never closes.
constexpr auto kHoldLimit = std::chrono::seconds(300);
// Endless stops once it has sent at least this much; with the 16384-byte filler that is 262144
// pieces.
constexpr std::size_t kEndlessLimit = std::size_t{4} << 30;  // 4 GiB

// Milliseconds left until the deadline, clamped to [0, 1000] for a poll timeout: a passed deadline
// gives 0, so poll does not wait, and a far one is capped at one second.
int PollMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

// Converting each byte to unsigned char keeps bytes above 0x7F out of the negative range that
// std::tolower does not accept.
std::string Lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Lowering the whole head makes the search case-insensitive. The leading \r\n lets only a header
// line match, never the request line. The 17 skips "\r\ncontent-length:", and strtoull skips the
// spaces before the value. A missing header or an unparsable value gives 0.
std::size_t ContentLengthOf(std::string_view head) {
    std::string lowered = Lowered(head);
    std::size_t pos = lowered.find("\r\ncontent-length:");
    if (pos == std::string::npos) {
        return 0;
    }
    return static_cast<std::size_t>(std::strtoull(lowered.c_str() + pos + 17, nullptr, 10));
}

// The framing argument is a whole header line ending in \r\n, or empty. Example: status "404 Not
// Found", no headers and framing "Content-Length: 3\r\n" give "HTTP/1.1 404 Not
// Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\n".
std::string HeadOf(const ScriptedReply& reply, std::string_view framing) {
    std::string head = "HTTP/1.1 " + reply.status + "\r\n";
    for (const std::string& line : reply.headers) {
        head += line + "\r\n";
    }
    head += framing;
    head += "Connection: close\r\n\r\n";
    return head;
}

}  // namespace

ScriptedReply ScriptedReply::Body(std::string body) {
    ScriptedReply reply;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::Idle() {
    ScriptedReply reply;
    reply.kind = Kind::Idle;
    return reply;
}

ScriptedReply ScriptedReply::CloseWithoutAnswer() {
    ScriptedReply reply;
    reply.kind = Kind::CloseWithoutAnswer;
    return reply;
}

ScriptedReply ScriptedReply::Partial(std::string body, std::size_t sendBytes, After after) {
    ScriptedReply reply;
    reply.kind = Kind::Partial;
    reply.body = std::move(body);
    // Capping at the body size keeps the substr in Serve inside the body: Partial("abc", 10, ...)
    // sends all 3 bytes.
    reply.sendBytes = std::min(sendBytes, reply.body.size());
    reply.after = after;
    return reply;
}

ScriptedReply ScriptedReply::Endless() {
    ScriptedReply reply;
    reply.kind = Kind::Endless;
    return reply;
}

ScriptedReply ScriptedReply::MalformedChunked(std::string goodChunk) {
    ScriptedReply reply;
    reply.kind = Kind::MalformedChunked;
    reply.body = std::move(goodChunk);
    return reply;
}

ScriptedHttpServer::ScriptedHttpServer(ScriptedReply defaultReply, Loopback loopback)
    : loopback_(loopback),
      defaultReply_(std::make_shared<const ScriptedReply>(std::move(defaultReply))) {
    const int family = loopback == Loopback::V6 ? AF_INET6 : AF_INET;
    listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If only one of the two descriptors was created, it is closed before throwing.
    if (listener_ < 0 || stopEvent_ < 0) {
        if (listener_ >= 0) {
            close(listener_);
        }
        if (stopEvent_ >= 0) {
            close(stopEvent_);
        }
        throw std::runtime_error("scripted server: no socket");
    }
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0 in the zeroed address, so the kernel picks an ephemeral port; getsockname
    // then reads the chosen one back into the same storage.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (loopback == Loopback::V6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener_);
        close(stopEvent_);
        throw std::runtime_error(loopback == Loopback::V6
                                     ? "scripted server: cannot listen on ::1"
                                     : "scripted server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(loopback == Loopback::V6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // The thread starts last, once every member it uses is set.
    thread_ = std::thread([this] { Run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    std::uint64_t one = 1;
    // The eventfd is never read anywhere, so after this write it stays readable and wakes every
    // poll in the server thread, whichever step it is in. The descriptors are closed only after
    // join, so the thread never polls a closed one.
    [[maybe_unused]] ssize_t written = write(stopEvent_, &one, sizeof one);
    thread_.join();
    close(listener_);
    close(stopEvent_);
}

std::string ScriptedHttpServer::Url(std::string_view path) const {
    return "http://" + HostPort() + std::string(path);
}

std::string ScriptedHttpServer::HostPort() const {
    return (loopback_ == Loopback::V6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// Queued replies are used first in, first out, one per connection, before the default.
void ScriptedHttpServer::Push(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::make_shared<const ScriptedReply>(std::move(reply)));
}

// Applies to later connections that find the queue empty; a reply already being served holds its
// own shared pointer to the old default.
void ScriptedHttpServer::SetDefault(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::make_shared<const ScriptedReply>(std::move(reply));
}

std::vector<std::chrono::steady_clock::time_point> ScriptedHttpServer::RequestTimes() const {
    std::lock_guard lock(mutex_);
    return requestTimes_;
}

std::vector<std::string> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedHttpServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t ScriptedHttpServer::BodyBytesSent() const {
    std::lock_guard lock(mutex_);
    return bodyBytesSent_;
}

bool ScriptedHttpServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedHttpServer::WaitForConnectionsEnded(std::size_t n,
                                                 std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connectionsEnded_ >= n; });
}

void ScriptedHttpServer::Run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        // A timeout of -1 blocks until a client arrives or the stop signal is set; an interrupted
        // poll is retried, and any other failure ends the thread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop signal is checked before accept, so a client waiting in the backlog is not
        // served once stopping.
        if (fds[1].revents != 0) {
            return;
        }
        // The client is nonblocking, so every wait inside Serve happens in a poll that also
        // watches the stop signal. While Serve runs, further clients queue in the listen backlog.
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            continue;
        }
        int on = 1;
        // Disabling Nagle's algorithm sends small writes, such as drip pieces, at once instead of
        // coalescing them.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            std::lock_guard lock(mutex_);
            // Counted before the request is read, so a client that sends nothing still counts.
            ++connections_;
        }
        Serve(client);
        {
            std::lock_guard lock(mutex_);
            ++connectionsEnded_;
        }
        changed_.notify_all();
    }
}

void ScriptedHttpServer::Serve(int client) {
    std::string raw;
    // A reply is taken from the script even when the read fails, so an incomplete request still
    // uses up a queued reply.
    bool complete = ReadRequest(client, raw);
    std::shared_ptr<const ScriptedReply> next;
    {
        std::lock_guard lock(mutex_);
        if (complete) {
            requests_.push_back(raw);
            requestTimes_.push_back(std::chrono::steady_clock::now());
        }
        if (!queue_.empty()) {
            // The shared pointer keeps the reply alive without copying it, even if SetDefault
            // replaces defaultReply_ meanwhile.
            next = std::move(queue_.front());
            queue_.pop_front();
        } else {
            next = defaultReply_;
        }
    }
    const ScriptedReply& reply = *next;
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
    // An incomplete request, or a stop during the reply's delay, closes the connection without
    // sending a byte.
    if (!complete || !Pause(reply.delay)) {
        close(client);
        return;
    }
    using Kind = ScriptedReply::Kind;
    switch (reply.kind) {
        case Kind::Full: {
            std::string framing;
            // Without the length header, the client can only find the end of the body at the
            // close.
            if (reply.contentLength) {
                framing = "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            }
            // The head is sent with isBody false, so BodyBytesSent counts body bytes only.
            if (SendAll(client, HeadOf(reply, framing), false)) {
                SendBody(client, reply.body, reply);
            }
            break;
        }
        case Kind::Idle:
            HoldUntilGone(client);
            break;
        case Kind::CloseWithoutAnswer:
            break;
        case Kind::Partial: {
            // The full length is always announced, so the client sees the body end short.
            std::string framing = "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            bool ok =
                SendAll(client, HeadOf(reply, framing), false) &&
                SendBody(client, std::string_view(reply.body).substr(0, reply.sendBytes), reply);
            if (ok && reply.after == ScriptedReply::After::Hold) {
                HoldUntilGone(client);
            } else if (ok && reply.after == ScriptedReply::After::Reset) {
                // A zero-timeout SO_LINGER makes the close at the end of Serve send a reset
                // instead of a FIN.
                WaitUntilSent(client);
                linger hard{1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            break;
        }
        case Kind::Endless: {
            // No framing header is sent, so the body has no end but the connection closing.
            std::string piece = reply.body.empty() ? std::string(16384, 'x') : reply.body;
            if (SendAll(client, HeadOf(reply, ""), false)) {
                std::size_t sent = 0;
                // Ends when a send fails, for example because the client went away or the server
                // is stopping, or once the limit is reached.
                while (sent < kEndlessLimit && SendBody(client, piece, reply)) {
                    sent += piece.size();
                }
            }
            break;
        }
        case Kind::MalformedChunked: {
            char size[32];
            // A hex size line: a 26-byte goodChunk gives "1a\r\n", then the chunk, its closing
            // CRLF, and a size line that is not hex.
            std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
            std::string chunks = size + reply.body + "\r\nzz-not-a-size\r\nrest\r\n";
            if (SendAll(client, HeadOf(reply, "Transfer-Encoding: chunked\r\n"), false)) {
                SendAll(client, chunks, false);
                WaitUntilSent(client);
            }
            break;
        }
    }
    close(client);
}

// Reads until the blank line ending the head, then until the announced body is in: wanted =
// headEnd + 4 + Content-Length. Example: a blank line at offset 40 with Content-Length: 5 gives
// 49. Bytes beyond that stay in raw. The read fails on a close, an error, a stop, or after 30
// seconds.
bool ScriptedHttpServer::ReadRequest(int client, std::string& raw) {
    auto deadline = Clock::now() + kRequestReadLimit;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    char buffer[16384];
    while (Clock::now() < deadline) {
        // Checked at the top of the loop, so a completed request returns without another poll.
        if (headEnd != std::string::npos && raw.size() >= wanted) {
            return true;
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (poll(fds, 2, PollMs(deadline)) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        ssize_t got = recv(client, buffer, sizeof buffer, 0);
        // A nonblocking socket can be reported readable and still return EAGAIN; the loop simply
        // polls again.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // A return of 0 means the peer closed before the request was complete.
        if (got <= 0) {
            return false;
        }
        raw.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos) {
            headEnd = raw.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                wanted = headEnd + 4 + ContentLengthOf(std::string_view(raw).substr(0, headEnd));
            }
        }
    }
    return false;
}

// Waits at most a second per poll for room to send, and returns false on a stop, an error or
// hangup on the peer, or a failed send. MSG_NOSIGNAL makes a send to a closed peer return an error
// instead of raising SIGPIPE.
bool ScriptedHttpServer::SendAll(int client, std::string_view bytes, bool isBody) {
    while (!bytes.empty()) {
        pollfd fds[2] = {{client, POLLOUT, 0}, {stopEvent_, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
        if ((fds[0].revents & POLLOUT) == 0) {
            continue;
        }
        ssize_t sent = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        // Counted per successful send, so BodyBytesSent also shows how far a body that failed
        // midway got.
        if (isBody) {
            std::lock_guard lock(mutex_);
            bodyBytesSent_ += static_cast<std::size_t>(sent);
        }
    }
    return true;
}

// Example: a 10-byte body with dripBytes 4 goes out as 4, 4 and 2 bytes, with two pauses between
// them and none after the last piece.
bool ScriptedHttpServer::SendBody(int client, std::string_view body, const ScriptedReply& reply) {
    if (reply.dripBytes == 0) {
        return SendAll(client, body, true);
    }
    while (!body.empty()) {
        std::size_t n = std::min(reply.dripBytes, body.size());
        if (!SendAll(client, body.substr(0, n), true)) {
            return false;
        }
        body.remove_prefix(n);
        if (!body.empty() && !Pause(reply.dripInterval)) {
            return false;
        }
    }
    return true;
}

// Waits for the duration; false when the server is stopping.
bool ScriptedHttpServer::Pause(std::chrono::milliseconds duration) {
    // A zero or negative duration skips the loop and returns true at once. The timeout is at least
    // 1 ms, so a remainder under a millisecond still waits instead of polling with 0.
    auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        pollfd stop = {stopEvent_, POLLIN, 0};
        int ms = static_cast<int>(std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                   .count()));
        if (poll(&stop, 1, ms) > 0) {
            return false;
        }
    }
    return true;
}

// Reads and discards whatever the client sends, and returns when the client closes (recv gives 0),
// on a receive error, on a stop, or after kHoldLimit.
void ScriptedHttpServer::HoldUntilGone(int client) {
    auto deadline = Clock::now() + kHoldLimit;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd fds[2] = {{client, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (poll(fds, 2, PollMs(deadline)) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return;
            }
        }
    }
}

// Waits (bounded) until the kernel has handed every written byte to the peer,
// so that a reset that follows cannot discard them.
void ScriptedHttpServer::WaitUntilSent(int client) {
    // SIOCOUTQ reports the bytes still queued for sending. A count of zero, or a failed ioctl,
    // ends the wait; otherwise it polls the stop signal for 1 ms and checks again, for at most 5
    // seconds.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int unsent = 0;
        if (ioctl(client, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
            return;
        }
        pollfd stop = {stopEvent_, POLLIN, 0};
        if (poll(&stop, 1, 1) > 0) {
            return;
        }
    }
}

// Without a CRLF, find gives npos and the whole input is returned.
std::string RequestLine(std::string_view raw) {
    return std::string(raw.substr(0, raw.find("\r\n")));
}

// Without a blank line, the whole input is treated as the head. Example: "GET / HTTP/1.1\r\nHost:
// a\r\nX: b\r\n\r\n" yields "Host: a" and "X: b"; a head with only a request line yields nothing.
std::vector<std::string> RequestHeaderLines(std::string_view raw) {
    std::vector<std::string> lines;
    std::size_t end = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, end);
    std::size_t pos = head.find("\r\n");
    while (pos != std::string_view::npos) {
        pos += 2;
        std::size_t next = head.find("\r\n", pos);
        lines.emplace_back(
            head.substr(pos, next == std::string_view::npos ? head.size() - pos : next - pos));
        pos = next;
    }
    return lines;
}

std::string RequestBody(std::string_view raw) {
    std::size_t end = raw.find("\r\n\r\n");
    // Empty when there is no blank line.
    return end == std::string_view::npos ? std::string() : std::string(raw.substr(end + 4));
}

// Binding a throwaway socket to ::1, port 0, is the test; the socket is closed either way.
bool Ipv6LoopbackAvailable() {
    int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return bound;
}

// The socket is bound to port 0 and closed without ever listening; it exists only to read back the
// port the kernel picked.
int UnusedLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

}  // namespace vorquel::testing
