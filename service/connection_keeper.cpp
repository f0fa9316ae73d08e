/*
 * Runs one thread that accepts connections from the listening socket, hands each to
 * config_.handOver, and shuts down connections whose current phase outlived its deadline. The
 * serving side reports each connection through Started, HeadersIn, Answering, RequestDone and
 * Closed, and these move its deadline: the header deadline at the start and between requests, the
 * body deadline once the headers are in, and none while the answer is written. handedOver_ counts
 * descriptors handed over but not yet Started, so the connection limit includes them. An eventfd
 * wakes the poll when Stop is called and when a connection closes.
 */
#include "service/connection_keeper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vorquel::checkd {
namespace {

// Failed accepts back off by doubling from 50 ms up to 1 s: 50, 100, 200, 400, 800, then 1000.
constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{1000};
// Deadlines are checked at least this often, even when none is due sooner.
constexpr std::chrono::milliseconds kLongestWait{250};
// Connections taken off the queue in one go before deadlines are looked at again.
constexpr int kAcceptBatch = 32;

// These errors change only the log wording; the backoff is the same.
bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ConnectionKeeper::ConnectionKeeper(int listenFd, KeeperConfig config)
    : listenFd_(listenFd), config_(std::move(config)) {}

ConnectionKeeper::~ConnectionKeeper() {
    Stop();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

bool ConnectionKeeper::Start(std::string* error) {
    // Non-blocking, so neither Wake's write nor Run's drain can block; the counter sums every
    // write, and one read empties it.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        *error = std::string("cannot make a wake-up channel: ") + std::strerror(errno);
        return false;
    }
    // The thread starts only once wakeFd_ exists, so Run always polls a valid wake descriptor.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ConnectionKeeper::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Makes a poll in progress return at once instead of after up to kLongestWait.
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ConnectionKeeper::Wake() {
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void ConnectionKeeper::Diagnose(LogThrottle& throttle, std::string line) {
    if (config_.log) {
        if (std::optional<std::string> out = throttle.Pass(std::move(line))) {
            config_.log(*out);
        }
    }
}

void ConnectionKeeper::Started(const void* connection, int fd) {
    std::lock_guard lock(mutex_);
    // Pairs with the increment made before handOver; the check keeps the count from going below
    // zero.
    if (handedOver_ > 0) {
        --handedOver_;
    }
    connections_[connection] = Entry{fd, Clock::now() + config_.headerDeadline};
}

void ConnectionKeeper::SetDeadline(const void* connection, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(connection);
    // Calls for a connection already closed, or never Started, are ignored.
    if (it != connections_.end()) {
        it->second.deadline = deadline;
    }
}

void ConnectionKeeper::HeadersIn(const void* connection) {
    SetDeadline(connection, Clock::now() + config_.bodyDeadline);
}

void ConnectionKeeper::Answering(const void* connection) {
    // A time of max means CutOverdue never cuts a connection while its answer is being written.
    SetDeadline(connection, Clock::time_point::max());
}

void ConnectionKeeper::RequestDone(const void* connection) {
    SetDeadline(connection, Clock::now() + config_.headerDeadline);
}

void ConnectionKeeper::Closed(const void* connection) {
    {
        // The library closes the descriptor only after this returns, so a
        // shutdown under this lock never reaches a descriptor reused since.
        std::lock_guard lock(mutex_);
        connections_.erase(connection);
    }
    Wake();  // a slot, and a descriptor, are free again
}

ConnectionKeeper::Clock::time_point ConnectionKeeper::CutOverdue(Clock::time_point now) {
    std::size_t cut = 0;
    Clock::time_point next = Clock::time_point::max();
    {
        std::lock_guard lock(mutex_);
        for (auto& [connection, entry] : connections_) {
            if (entry.deadline <= now) {
                // The connection's thread sees the end of the stream and closes it.
                shutdown(entry.fd, SHUT_RDWR);
                // Set to max so a cut connection is shut down only once while its Closed call is
                // pending.
                entry.deadline = Clock::time_point::max();
                ++cut;
            } else {
                // The earliest deadline still ahead, which bounds Run's next poll.
                next = std::min(next, entry.deadline);
            }
        }
    }
    if (cut > 0) {
        Diagnose(cutNotices_,
                 "closed " + std::to_string(cut) +
                     " connection(s) whose request did not arrive within its deadline");
    }
    return next;
}

void ConnectionKeeper::AcceptWhatWaits(Clock::time_point now) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        {
            std::lock_guard lock(mutex_);
            // Checked on every round because each accept below raises handedOver_.
            if (connections_.size() + handedOver_ >= config_.limit) {
                return;
            }
        }
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            // Errors tied to one client are retried at once, without backoff.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
                continue;  // that client is gone; the next may be there
            }
            backoff_ =
                backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, kLongestBackoff);
            acceptAgainAt_ = now + backoff_;
            Diagnose(acceptFailures_,
                     std::string("cannot accept a connection: ") + std::strerror(error) +
                         (OutOfDescriptors(error) ? "; waiting for a connection to close"
                                                  : "; trying again shortly"));
            return;
        }
        backoff_ = std::chrono::milliseconds(0);
        {
            std::lock_guard lock(mutex_);
            // Counted before the hand-over, so a Started call from the new connection's thread
            // always finds something to take back.
            ++handedOver_;
        }
        if (!config_.handOver(fd, reinterpret_cast<sockaddr*>(&peer), peerLength)) {
            // errno is read at once, before locking or logging can change it.
            int error = errno;
            {
                std::lock_guard lock(mutex_);
                if (handedOver_ > 0) {
                    --handedOver_;
                }
            }
            // Most likely no thread could be started for it: give the machine a moment.
            backoff_ = kFirstBackoff;
            acceptAgainAt_ = now + backoff_;
            Diagnose(acceptFailures_,
                     std::string("cannot serve a connection: ") + std::strerror(error));
            return;
        }
    }
}

void ConnectionKeeper::Run() {
    while (true) {
        Clock::time_point now = Clock::now();
        // Wakes for the earliest deadline, and at least every 250 ms.
        Clock::time_point wakeAt = std::min(CutOverdue(now), now + kLongestWait);
        bool listen = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            bool room = connections_.size() + handedOver_ < config_.limit;
            // The listening socket is polled only when there is room and no backoff is pending;
            // otherwise waiting clients stay in the kernel's queue.
            listen = room && now >= acceptAgainAt_;
        }
        if (!listen && now < acceptAgainAt_) {
            wakeAt = std::min(wakeAt, acceptAgainAt_);
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now);
        int ready =
            poll(fds, listen ? 2 : 1, static_cast<int>(std::max<long long>(1, wait.count())));
        // A timeout or an interrupted poll just starts the next round, which recomputes the
        // deadlines.
        if (ready <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
            // A connection closed: a descriptor is free again, so stop backing off.
            acceptAgainAt_ = Clock::time_point{};
        }
        if (listen && (fds[1].revents & POLLIN) != 0) {
            // A fresh time, since poll may have waited a while.
            AcceptWhatWaits(Clock::now());
        }
    }
}

}  // namespace vorquel::checkd
