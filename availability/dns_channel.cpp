/*
 * Wraps a c-ares channel and drives a single query on it by polling from the caller's thread.
 * MakeDnsChannel initialises the library once per process and creates the channel together with an
 * eventfd that can interrupt the polling. SetDnsServers points the channel at numeric server
 * addresses and does nothing when the list is unchanged. ExchangeDns sends the query, with
 * OnAnswer filling the caller's DnsOutcome. It then polls c-ares's sockets and the eventfd until
 * the outcome is done, the deadline passes or a stop is requested. DnsChannelPool lends out idle
 * recursive channels under a mutex, makes a new one when none is idle, and takes them back.
 */
#include "availability/dns_channel.h"

#include <ares_nameser.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorquel::availability {
namespace {

// Lets channels made on many threads initialise c-ares only once per process.
std::once_flag libraryReady;

// Called by c-ares from inside ares_process_fd or ares_cancel on this thread.
void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) noexcept {
    auto* outcome = static_cast<DnsOutcome*>(arg);
    // done is what ends ExchangeDns's loop; status is kept even when no answer came, e.g.
    // ARES_ECANCELLED after ares_cancel.
    outcome->done = true;
    outcome->status = status;
    // Copying the answer can throw, and this callback is noexcept, so a failed copy is reported as
    // ARES_ENOMEM with an empty answer.
    try {
        if (answer != nullptr && length > 0) {
            outcome->answer.assign(answer, answer + length);
        }
    } catch (...) {
        outcome->status = ARES_ENOMEM;
        outcome->answer.clear();
    }
}

}  // namespace

// The channel and the eventfd are each released only if they were made, since MakeDnsChannel can
// give up after either.
DnsChannel::~DnsChannel() {
    if (ares != nullptr) {
        ares_destroy(ares);
    }
    if (wake >= 0) {
        close(wake);
    }
}

std::unique_ptr<DnsChannel> MakeDnsChannel(bool recursive, std::chrono::milliseconds tryTimeout,
                                           int rounds, ares_sock_state_cb onSockets,
                                           void* onSocketsData) {
    std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    auto channel = std::make_unique<DnsChannel>();
    channel->recursive = recursive;
    // Non-blocking, so the drain read at the end of ExchangeDns returns at once when nothing was
    // written.
    channel->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (channel->wake < 0) {
        return nullptr;
    }
    ares_options settings{};
    // Answers are handed over whatever their response code, so that the code can be told.
    settings.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_NOCHECKRESP |
                     (recursive ? 0 : ARES_FLAG_NORECURSE);
    settings.timeout = static_cast<int>(tryTimeout.count());
    // At least one try, so rounds of zero or less still ask each server once.
    settings.tries = std::max(1, rounds);
    // The servers are asked in the order given, each in turn.
    int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;
    if (onSockets != nullptr) {
        settings.sock_state_cb = onSockets;
        settings.sock_state_cb_data = onSocketsData;
        mask |= ARES_OPT_SOCK_STATE_CB;
    }
    // Clearing the pointer after a failed init keeps the destructor from calling ares_destroy on
    // it.
    if (ares_init_options(&channel->ares, &settings, mask) != ARES_SUCCESS) {
        channel->ares = nullptr;
        return nullptr;
    }
    return channel;
}

bool SetDnsServers(DnsChannel& channel, const std::vector<DnsServer>& servers) {
    // An unchanged list lets a reused channel keep its servers without calling into c-ares again.
    if (channel.servers == servers) {
        return true;
    }
    std::vector<ares_addr_port_node> nodes(servers.size());
    std::size_t used = 0;
    for (const DnsServer& server : servers) {
        ares_addr_port_node& node = nodes[used];
        node = {};
        if (inet_pton(AF_INET, server.address.c_str(), &node.addr.addr4) == 1) {
            node.family = AF_INET;
        } else if (inet_pton(AF_INET6, server.address.c_str(), &node.addr.addr6) == 1) {
            node.family = AF_INET6;
        } else {
            continue;
        }
        node.udp_port = server.port;
        node.tcp_port = server.port;
        ++used;
    }
    if (used == 0) {
        return false;
    }
    // Links the filled nodes into the list c-ares expects; the last node's next stays null from
    // the reset above.
    for (std::size_t i = 0; i + 1 < used; ++i) {
        nodes[i].next = &nodes[i + 1];
    }
    // The recorded servers are cleared on failure, so a later call with the same list tries again
    // instead of matching.
    if (ares_set_servers_ports(channel.ares, nodes.data()) != ARES_SUCCESS) {
        channel.servers.clear();
        return false;
    }
    channel.servers = servers;
    return true;
}

DnsEnding ExchangeDns(DnsChannel& channel, const std::string& name, int type,
                      Clock::time_point deadline, const std::stop_token& stop,
                      DnsOutcome* outcome) {
    unsigned char* query = nullptr;
    int queryLength = 0;
    // Sets the recursion-desired bit only for recursive channels; a name that cannot be encoded
    // ends the exchange at once as ARES_EBADNAME.
    if (ares_create_query(name.c_str(), ns_c_in, type, 0, channel.recursive ? 1 : 0, &query,
                          &queryLength, 0) != ARES_SUCCESS) {
        outcome->done = true;
        outcome->status = ARES_EBADNAME;
        return DnsEnding::Finished;
    }
    // outcome must stay alive until the loop below ends, since OnAnswer writes into it.
    ares_send(channel.ares, query, queryLength, OnAnswer, outcome);
    ares_free_string(query);

    DnsEnding ending = DnsEnding::Finished;
    {
        const int wake = channel.wake;
        // Runs on the thread that requests the stop, or here at once if the stop was already
        // requested; it only writes the eventfd, which makes poll return so the loop can see the
        // stop.
        std::stop_callback wakeOnStop(stop, [wake] {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
        });
        while (!outcome->done) {
            // ares_cancel ends the pending query through OnAnswer, so outcome is marked done
            // before this function returns.
            if (stop.stop_requested() || Clock::now() >= deadline) {
                ending = stop.stop_requested() ? DnsEnding::Stopped : DnsEnding::TimedOut;
                ares_cancel(channel.ares);
                break;
            }
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            // Rebuilt on every turn, because c-ares may open, switch or close sockets while it
            // processes.
            const int bits = ares_getsock(channel.ares, sockets, ARES_GETSOCK_MAXNUM);
            pollfd fds[ARES_GETSOCK_MAXNUM + 1];
            nfds_t count = 0;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                const bool readable = ARES_GETSOCK_READABLE(bits, i) != 0;
                const bool writable = ARES_GETSOCK_WRITABLE(bits, i) != 0;
                if (readable || writable) {
                    fds[count++] = {
                        sockets[i],
                        static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
                }
            }
            // The eventfd is always the last entry, which is why the loop after poll stops one
            // short of count.
            fds[count++] = {wake, POLLIN, 0};

            // Rounded up to whole microseconds and floored at zero; e.g. 2.5 s left gives tv_sec 2
            // and tv_usec 500000.
            const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
            timeval limit{};
            limit.tv_sec = static_cast<time_t>(std::max<long long>(0, left.count()) / 1000000);
            limit.tv_usec =
                static_cast<suseconds_t>(std::max<long long>(0, left.count()) % 1000000);
            timeval next{};
            // ares_timeout returns the earlier of this limit and c-ares's own next retry, so poll
            // wakes for whichever comes first.
            const timeval* wait = ares_timeout(channel.ares, &limit, &next);
            // Rounds up to whole milliseconds (1 µs becomes 1 ms) so that poll does not return
            // just before the time-out and spin; the wait is capped at 2^30 ms to fit an int.
            const long long waitMs =
                static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_usec + 999) / 1000;
            const int ready =
                poll(fds, count, static_cast<int>(std::min<long long>(waitMs, 1 << 30)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            // On a time-out or a poll error other than EINTR, processing with no socket lets
            // c-ares act on expired tries: the next server, the next round, or failing the query.
            if (ready <= 0) {
                ares_process_fd(channel.ares, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            // Skips the eventfd entry; POLLERR and POLLHUP count as readable, so c-ares reads the
            // socket and sees the error.
            for (nfds_t i = 0; i + 1 < count && !outcome->done; ++i) {
                const short events = fds[i].revents;
                const bool readable = (events & (POLLIN | POLLERR | POLLHUP)) != 0;
                const bool writable = (events & POLLOUT) != 0;
                if (readable || writable) {
                    ares_process_fd(channel.ares, readable ? fds[i].fd : ARES_SOCKET_BAD,
                                    writable ? fds[i].fd : ARES_SOCKET_BAD);
                }
            }
        }
    }
    // Clears any wake left by the stop callback so the next exchange on this channel does not see
    // it; the read gets EAGAIN when nothing was written.
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t n = read(channel.wake, &drained, sizeof drained);
    return ending;
}

DnsChannelPool::DnsChannelPool(std::chrono::milliseconds tryTimeout, int rounds)
    : tryTimeout_(tryTimeout), rounds_(rounds) {}

// The lock covers only the idle list; a new channel is made outside it.
std::unique_ptr<DnsChannel> DnsChannelPool::Take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<DnsChannel> channel = std::move(idle_.back());
            idle_.pop_back();
            return channel;
        }
    }
    // Pool channels are always recursive and keep c-ares's default servers until SetDnsServers is
    // called on them.
    return MakeDnsChannel(true, tryTimeout_, rounds_);
}

// Channels come back with whatever servers were last set, which SetDnsServers compares against on
// the next use.
void DnsChannelPool::Return(std::unique_ptr<DnsChannel> channel) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(channel));
}

}  // namespace vorquel::availability
