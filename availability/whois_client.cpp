/*
 * Runs one blocking WHOIS exchange over non-blocking sockets. QueryWhois gets the addresses from
 * the address book and tries them in order. For each address, ConnectTo starts a connect and waits
 * for the socket to become writable. The first connection goes to Exchange, which sends the query
 * line and reads until the server closes. Every wait goes through WaitFor, which polls in slices
 * of at most kStopCheck, so a stop is seen between slices.
 */
#include "availability/whois_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorquel::availability {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a descriptor and closes it when destroyed, so each return in QueryWhois releases the
// socket; a negative fd is not closed.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// How often a wait looks at the stop token.
constexpr std::chrono::milliseconds kStopCheck{50};

// Waits for the events on fd; false when the deadline passed or stop was
// requested first.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
    for (;;) {
        // Rounded up, so a remaining 0.4 ms still polls for 1 ms instead of giving up with time
        // left.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || stop.stop_requested()) {
            return false;
        }
        pollfd p{fd, events, 0};
        // Each poll lasts at most 50 ms; on a timeout (n == 0) or EINTR, the loop goes back to
        // check the deadline and the stop again.
        int n = poll(&p, 1, static_cast<int>(std::min(left, kStopCheck).count()));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return true;  // let the following call report the error
        }
    }
}

enum class ConnectResult { Connected, Refused, TimedOut, Failed };

// On a non-blocking socket, connect usually returns EINPROGRESS; the result is then read from
// SO_ERROR once the socket is writable. A refusal is kept apart from other errors.
ConnectResult ConnectTo(int fd, const SocketAddress& a, Clock::time_point deadline,
                        const std::stop_token& stop) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) == 0) {
        return ConnectResult::Connected;
    }
    if (errno == ECONNREFUSED) {
        return ConnectResult::Refused;
    }
    if (errno != EINPROGRESS) {
        return ConnectResult::Failed;
    }
    if (!WaitFor(fd, POLLOUT, deadline, stop)) {
        return ConnectResult::TimedOut;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        return ConnectResult::Failed;
    }
    if (err == 0) {
        return ConnectResult::Connected;
    }
    return err == ECONNREFUSED ? ConnectResult::Refused : ConnectResult::Failed;
}

// Sends the query and CRLF in as many calls as needed, because a non-blocking send may take only
// part. MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
WhoisReply Exchange(int fd, std::string_view query, Clock::time_point deadline,
                    const std::stop_token& stop, std::size_t answerCap) {
    WhoisReply reply;
    std::string line(query);
    line += "\r\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        if (!WaitFor(fd, POLLOUT, deadline, stop)) {
            reply.status = WhoisStatus::TimedOut;
            return reply;
        }
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            reply.status = WhoisStatus::Reset;
            return reply;
        }
        sent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline, stop)) {
            reply.status = WhoisStatus::TimedOut;
            return reply;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // End of stream is the only way to Answered, because WHOIS marks the end of an answer by
        // closing.
        if (n == 0) {
            reply.status = WhoisStatus::Answered;
            return reply;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            reply.status = WhoisStatus::Reset;
            return reply;
        }
        // The answer never exceeds answerCap, so room cannot wrap. Example: with a cap of 65536,
        // 65000 bytes held and 4096 received, 536 bytes are kept and the reply is TooLong.
        std::size_t room = answerCap - reply.answer.size();
        if (static_cast<std::size_t>(n) > room) {
            reply.answer.append(buf, room);
            reply.status = WhoisStatus::TooLong;
            return reply;
        }
        reply.answer.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string_view WhoisStatusName(WhoisStatus status) {
    switch (status) {
        case WhoisStatus::Answered:
            return "answered";
        case WhoisStatus::Refused:
            return "refused";
        case WhoisStatus::TimedOut:
            return "timed out";
        case WhoisStatus::Reset:
            return "reset";
        case WhoisStatus::TooLong:
            return "answer too long";
    }
    return "?";
}

WhoisReply QueryWhois(const WhoisEndpoint& endpoint, std::string_view query,
                      Clock::time_point deadline, std::stop_token stop, std::size_t answerCap,
                      WhoisAddressBook& addressBook) {
    WhoisReply reply;
    std::vector<SocketAddress> addresses;
    switch (addressBook.Resolve(endpoint.host, endpoint.port, deadline, stop, &addresses)) {
        case Resolution::Resolved:
            break;
        // A name that does not resolve is reported as Refused. A stop during resolution is
        // reported as TimedOut, the same as a deadline.
        case Resolution::Failed:
            reply.status = WhoisStatus::Refused;
            return reply;
        case Resolution::TimedOut:
        case Resolution::Stopped:
            reply.status = WhoisStatus::TimedOut;
            return reply;
    }

    // Each address in turn, as long as time is left; the last failure is the answer.
    reply.status = WhoisStatus::Refused;
    for (const SocketAddress& a : addresses) {
        if (Clock::now() >= deadline || stop.stop_requested()) {
            reply.status = WhoisStatus::TimedOut;
            break;
        }
        Socket s(socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (s.fd() < 0) {
            continue;
        }
        switch (ConnectTo(s.fd(), a, deadline, stop)) {
            case ConnectResult::Connected:
                // The first address that connects decides the reply; the remaining addresses are
                // not tried.
                return Exchange(s.fd(), query, deadline, stop, answerCap);
            case ConnectResult::Refused:
                reply.status = WhoisStatus::Refused;
                break;
            case ConnectResult::TimedOut:
                reply.status = WhoisStatus::TimedOut;
                break;
            case ConnectResult::Failed:
                reply.status = WhoisStatus::Reset;
                break;
        }
    }
    return reply;
}

}  // namespace vorquel::availability
