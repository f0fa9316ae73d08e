#include "tests/support/scripted_whois_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vorquel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel pick the port; it is written to *port and the listening
// descriptor is returned.
int ListenOnLoopback(std::uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Polls fd and the stop signal together; returns the fd's events, or 0 on stop or timeout.
short PollWithStop(int fd, short events, int wakeFd, int timeoutMs) {
    // A timeout of -1 waits without limit. After EINTR the poll is retried with the full timeout,
    // and a stop outweighs any events on fd.
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || (p[1].revents & POLLIN)) {
            return 0;
        }
        return p[0].revents;
    }
}

}  // namespace

ScriptedWhoisServer::ScriptedWhoisServer(Script script) : script_(std::move(script)) {
    listenFd_ = ListenOnLoopback(&port_);
    // The eventfd is only polled, never read, so one write leaves it readable for every poll,
    // current and later.
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedWhoisServer::~ScriptedWhoisServer() {
    std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    acceptor_.join();
    // No new worker starts once the acceptor has ended.
    for (std::thread& t : workers_) {
        t.join();
    }
    close(listenFd_);
    close(wakeFd_);
}

void ScriptedWhoisServer::AcceptLoop() {
    for (;;) {
        if (!(PollWithStop(listenFd_, POLLIN, wakeFd_, -1) & POLLIN)) {
            return;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        auto opened = Clock::now();
        std::lock_guard lock(mutex_);
        // Indexes start at 0 in order of acceptance, and the script receives them.
        int index = connections_++;
        ++open_;
        mostOpen_ = std::max(mostOpen_, open_);
        // Workers stay in workers_ until the destructor joins them.
        workers_.emplace_back([this, fd, index, opened] { Serve(fd, index, opened); });
        changed_.notify_all();
    }
}

void ScriptedWhoisServer::Serve(int fd, int index, Clock::time_point opened) {
    std::string raw;
    char buf[512];
    // The query line; a client that sends nothing within 10 s is dropped.
    while (raw.find("\r\n") == std::string::npos && raw.size() < 4096) {
        // POLLHUP is accepted too, so the following recv sees the close and the loop ends.
        if (!(PollWithStop(fd, POLLIN, wakeFd_, 10'000) & (POLLIN | POLLHUP))) {
            break;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        raw.append(buf, static_cast<std::size_t>(n));
    }
    // Without a CRLF (silence for 10 s, a close, a stop, or 4096 bytes without one), nothing is
    // answered and received_ is not counted, but the connection is still recorded with its raw
    // bytes.
    std::size_t end = raw.find("\r\n");
    std::string query = raw.substr(0, end);
    if (end != std::string::npos) {
        // Bytes after the query line are dropped from the recorded raw bytes, which keep the CRLF.
        raw.resize(end + 2);
        {
            std::lock_guard lock(mutex_);
            ++received_;
        }
        changed_.notify_all();
        // The script runs without the lock held.
        ScriptedWhoisReply reply = script_(query, index);
        // Stopping the server cuts the delay short.
        pollfd stop{wakeFd_, POLLIN, 0};
        // Only a positive delay polls; a poll result above 0 means the stop signal arrived during
        // the wait.
        bool stopped =
            reply.delay.count() > 0 && poll(&stop, 1, static_cast<int>(reply.delay.count())) > 0;
        if (!stopped) {
            switch (reply.kind) {
                case ScriptedWhoisReply::Kind::Answer: {
                    std::size_t sent = 0;
                    while (sent < reply.text.size()) {
                        ssize_t n = send(fd, reply.text.data() + sent, reply.text.size() - sent,
                                         MSG_NOSIGNAL);
                        if (n <= 0) {
                            break;
                        }
                        sent += static_cast<std::size_t>(n);
                    }
                    break;
                }
                case ScriptedWhoisReply::Kind::Silence:
                    // Until the client closes its end (or the server stops).
                    while (PollWithStop(fd, POLLIN, wakeFd_, -1) != 0 &&
                           recv(fd, buf, sizeof buf, 0) > 0) {
                    }
                    break;
                case ScriptedWhoisReply::Kind::Reset: {
                    // A zero-timeout linger makes the close below send a reset instead of a FIN.
                    linger hard{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    break;
                }
            }
        }
    }
    // Noted before the close, so that a client that goes on at once never
    // finds this connection still counted as open.
    {
        std::lock_guard lock(mutex_);
        --open_;
        // Each record holds the raw bytes, the time of acceptance and the time of closing.
        queries_.push_back({raw, opened, Clock::now()});
    }
    close(fd);
    changed_.notify_all();
}

std::vector<ReceivedQuery> ScriptedWhoisServer::Queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

int ScriptedWhoisServer::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int ScriptedWhoisServer::MostOpenAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostOpen_;
}

bool ScriptedWhoisServer::WaitForQueries(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return queries_.size() >= n; });
}

bool ScriptedWhoisServer::WaitForReceived(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_ >= n; });
}

// The listener is closed at once, so nothing listens on the returned port.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    int fd = ListenOnLoopback(&port);
    close(fd);
    return port;
}

}  // namespace vorquel::testing
