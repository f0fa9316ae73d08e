/*
 * Runs many DNS queries to suffixes' servers on one background thread. Send wraps each request in
 * a shared Query, arms its stop callback, adds it to the handed-over list under the mutex and
 * writes the eventfd. The loop thread dispatches each query to a non-recursive channel shared by
 * every query to the same ordered server list. It tracks the query in sent_ and, by deadline, in
 * deadlines_. poll watches the eventfd and the sockets that OnSockets records for each channel.
 * OnAnswer, EndDueQueries, EndAll and the stop callback can each end a query, and Query::End lets
 * only the first of them call done.
 */
#include "availability/dns_query_loop.h"

#include <ares_nameser.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace vorquel::availability {

struct DnsQueryLoop::Query {
    std::vector<DnsServer> servers;
    std::string name;
    int type = 0;
    Clock::time_point deadline;
    Done done;
    // Set by the first End, so the stop callback, the deadline, c-ares and EndAll can race to
    // finish a query with only one of them calling done.
    std::atomic<bool> ended{false};
    // The loop thread's:
    DnsOutcome outcome;
    // Set in Dispatch; OnAnswer uses it to lower the channel's pending count.
    Channel* channel = nullptr;
    // Holds the query's place in deadlines_ so OnAnswer can erase it directly; empty once the
    // deadline has fired or EndAll cleared the map.
    std::optional<std::multimap<Clock::time_point, Query*>::iterator> due;  // in deadlines_

    // The first ending wins: an answer, the deadline or the stop.
    void End(DnsEnding ending, DnsOutcome result) {
        // exchange returns the previous value, so only the first caller, on whichever thread, sees
        // false.
        if (!ended.exchange(true)) {
            done(ending, std::move(result));
        }
    }

    // Last, so that it goes first: a stop being answered on another thread
    // is waited for before the rest of the query is gone.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
};

struct DnsQueryLoop::Channel {
    // The channel is handed to c-ares as the socket callback's data, and OnSockets reaches the
    // loop's socket map through this pointer.
    DnsQueryLoop* loop = nullptr;
    std::unique_ptr<DnsChannel> dns;
    // At zero, WaitMs and Process skip the channel.
    std::size_t pending = 0;  // queries c-ares holds
};

namespace {

// Adds one to the eventfd counter so the loop's poll returns; a failed write is ignored.
void Wake(int wake) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
}

// The channels are kept by the servers they ask, in order.
std::string KeyOf(const std::vector<DnsServer>& servers) {
    std::string key;
    for (const DnsServer& server : servers) {
        key += server.address + "#" + std::to_string(server.port) + " ";
    }
    return key;
}

}  // namespace

// The thread is started in the body, after every member is initialised, because Run uses them at
// once.
DnsQueryLoop::DnsQueryLoop(std::chrono::milliseconds tryTimeout, int rounds)
    : tryTimeout_(tryTimeout), rounds_(rounds), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Run(); });
}

DnsQueryLoop::~DnsQueryLoop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex that Send also takes, so no query is handed over once the loop is
        // ending.
        ending_ = true;
    }
    Wake(wake_);
    // join waits for Run to return through EndAll, which ends every query still outstanding.
    thread_.join();
    if (wake_ >= 0) {
        close(wake_);
    }
}

void DnsQueryLoop::Send(std::vector<DnsServer> servers, std::string name, int type,
                        Clock::time_point deadline, std::stop_token stop, Done done) {
    // Owned by handedOver_ and then by sent_; c-ares and the stop callback hold only the raw
    // pointer.
    auto query = std::make_shared<Query>();
    query->servers = std::move(servers);
    query->name = std::move(name);
    query->type = type;
    query->deadline = deadline;
    query->done = std::move(done);
    // Runs at once, on this thread, when the stop was requested before.
    query->onStop.emplace(std::move(stop),
                          [raw = query.get()] { raw->End(DnsEnding::Stopped, {}); });
    // A stop already requested has called done through End, so nothing is handed over.
    if (query->ended) {
        return;
    }
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        // If the loop has ended or the eventfd could not be made, the query is answered as stopped
        // on this thread.
        if (!ending_ && wake_ >= 0) {
            handedOver_.push_back(query);
            taken = true;
        }
    }
    if (!taken) {
        query->End(DnsEnding::Stopped, {});
        return;
    }
    // Woken outside the lock; the loop reads handedOver_ under the mutex, so a query added just
    // before cannot be missed.
    Wake(wake_);
}

void DnsQueryLoop::Run() {
    for (;;) {
        // New queries go out first so their deadlines are in deadlines_ before the wait is worked
        // out.
        if (!SendHandedOver()) {
            EndAll();
            return;
        }
        const Clock::time_point now = Clock::now();
        // Times out overdue queries and returns the earliest deadline still ahead, if any, for the
        // poll wait.
        const std::optional<Clock::time_point> nextDue = EndDueQueries(now);

        std::vector<pollfd> fds;
        fds.reserve(sockets_.size() + 1);
        // The eventfd is always entry 0, which Process skips.
        fds.push_back({wake_, POLLIN, 0});
        for (const auto& [socket, watched] : sockets_) {
            fds.push_back({socket,
                           static_cast<short>((watched.readable ? POLLIN : 0) |
                                              (watched.writable ? POLLOUT : 0)),
                           0});
        }
        const int ready = poll(fds.data(), fds.size(), WaitMs(now, nextDue));
        // Any poll error other than EINTR ends the loop for good and answers every query as
        // stopped. After EINTR no revents are set, so Process only handles the c-ares time-outs.
        if (ready < 0 && errno != EINTR) {
            EndAll();
            return;
        }
        // Draining resets the eventfd counter so the next poll can block again.
        if (ready > 0 && fds[0].revents != 0) {
            std::uint64_t drained = 0;
            [[maybe_unused]] ssize_t n = read(wake_, &drained, sizeof drained);
        }
        Process(fds);
    }
}

bool DnsQueryLoop::SendHandedOver() {
    std::vector<std::shared_ptr<Query>> queries;
    {
        std::lock_guard lock(mutex_);
        if (ending_) {
            return false;
        }
        queries.swap(handedOver_);
    }
    for (const std::shared_ptr<Query>& query : queries) {
        // A query stopped while it waited in the list is not sent.
        if (!query->ended) {
            Dispatch(query);
        }
    }
    return true;
}

void DnsQueryLoop::Dispatch(const std::shared_ptr<Query>& query) {
    // A channel that could not be set up is not kept, so the next query to the same servers tries
    // again.
    Channel* channel = ChannelFor(query->servers);
    if (channel == nullptr) {
        DnsOutcome outcome;
        outcome.done = true;
        outcome.status = ARES_ECONNREFUSED;  // none of the servers can be asked
        query->End(DnsEnding::Finished, std::move(outcome));
        return;
    }
    unsigned char* packet = nullptr;
    int length = 0;
    if (ares_create_query(query->name.c_str(), ns_c_in, query->type, 0, 0, &packet, &length, 0) !=
        ARES_SUCCESS) {
        DnsOutcome outcome;
        outcome.done = true;
        outcome.status = ARES_EBADNAME;
        query->End(DnsEnding::Finished, std::move(outcome));
        return;
    }
    // All the bookkeeping comes before ares_send, because OnAnswer may run inside it and relies on
    // the channel, the pending count, and the sent_ and deadlines_ entries.
    query->channel = channel;
    ++channel->pending;
    sent_.emplace(query.get(), query);
    query->due = deadlines_.emplace(query->deadline, query.get());
    // May answer at once (OnAnswer), and drop the query from sent_.
    ares_send(channel->dns->ares, packet, length, OnAnswer, query.get());
    ares_free_string(packet);
}

std::optional<Clock::time_point> DnsQueryLoop::EndDueQueries(Clock::time_point now) {
    while (!deadlines_.empty()) {
        auto first = deadlines_.begin();
        // deadlines_ is ordered by time, so the first entry not yet due is the next wake-up; e.g.
        // deadlines at now−1 s and now+2 s end the first and return the second.
        if (first->first > now) {
            return first->first;
        }
        Query* query = first->second;
        deadlines_.erase(first);
        // Cleared so that OnAnswer, when c-ares later gives up on the query, does not erase an
        // entry already removed.
        query->due.reset();
        // c-ares keeps the query until its own time-out; its answer is then dropped.
        query->End(DnsEnding::TimedOut, {});
    }
    return std::nullopt;
}

int DnsQueryLoop::WaitMs(Clock::time_point now, std::optional<Clock::time_point> nextDue) {
    // -1 makes poll wait until the eventfd or a socket wakes it.
    auto wait = std::chrono::milliseconds(-1);  // until woken
    if (nextDue) {
        wait = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now);
    }
    for (const auto& [key, channel] : channels_) {
        if (channel->pending == 0) {
            continue;
        }
        timeval most{};
        // An hour is the limit when c-ares has no retry of its own due.
        most.tv_sec = 3600;
        timeval next{};
        const timeval* left = ares_timeout(channel->dns->ares, &most, &next);
        const auto ms = std::chrono::milliseconds(static_cast<long long>(left->tv_sec) * 1000 +
                                                  (left->tv_usec + 999) / 1000);
        // The earliest of the next deadline and every busy channel's retry wins; e.g. a deadline
        // 800 ms away and a retry due in 1500 ms give 800 ms.
        wait = wait.count() < 0 ? ms : std::min(wait, ms);
    }
    // Clamped so that a long wait fits poll's int millisecond argument.
    return static_cast<int>(std::clamp<long long>(wait.count(), -1, 1 << 30));
}

void DnsQueryLoop::Process(const std::vector<pollfd>& fds) {
    // What was ready when poll returned; answering may close and open sockets.
    std::vector<std::pair<Channel*, const pollfd*>> ready;
    // Entries are gathered before any processing, because ares_process_fd may change sockets_
    // through OnSockets.
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        auto watched = sockets_.find(fds[i].fd);
        if (watched != sockets_.end()) {
            ready.emplace_back(watched->second.channel, &fds[i]);
        }
    }
    for (const auto& [channel, fd] : ready) {
        const bool readable = (fd->revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool writable = (fd->revents & POLLOUT) != 0;
        ares_process_fd(channel->dns->ares, readable ? fd->fd : ARES_SOCKET_BAD,
                        writable ? fd->fd : ARES_SOCKET_BAD);
    }
    // The servers' time-outs: the next server, the next round, or the end.
    for (const auto& [key, channel] : channels_) {
        // Processing with no socket lets each busy channel act on expired tries; channels with
        // nothing pending are left alone.
        if (channel->pending > 0) {
            ares_process_fd(channel->dns->ares, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        }
    }
}

void DnsQueryLoop::EndAll() {
    std::vector<std::shared_ptr<Query>> queries;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Takes the queries not yet sent, so they are answered as stopped too.
        queries.swap(handedOver_);
    }
    for (const auto& [raw, query] : sent_) {
        queries.push_back(query);
        // Their deadline entries are cleared just below, so each query's iterator is dropped
        // first.
        query->due.reset();
    }
    deadlines_.clear();
    for (const std::shared_ptr<Query>& query : queries) {
        // End does nothing for queries already ended; sent_ still owns the sent ones, keeping them
        // alive through the channels' destruction below.
        query->End(DnsEnding::Stopped, {});
    }
    // c-ares lets go of every query it holds (OnAnswer, ARES_EDESTRUCTION)
    // while the channel around it is still whole.
    for (const auto& [key, channel] : channels_) {
        channel->dns.reset();
    }
    channels_.clear();
    // Releases whatever OnAnswer did not already erase while the channels were being destroyed.
    sent_.clear();
}

DnsQueryLoop::Channel* DnsQueryLoop::ChannelFor(const std::vector<DnsServer>& servers) {
    const std::string key = KeyOf(servers);
    auto found = channels_.find(key);
    if (found != channels_.end()) {
        return found->second.get();
    }
    auto channel = std::make_unique<Channel>();
    channel->loop = this;
    channel->dns = MakeDnsChannel(false, tryTimeout_, rounds_, OnSockets, channel.get());
    // The new channel is kept only once its servers are set; otherwise it is destroyed on return.
    if (!channel->dns || !SetDnsServers(*channel->dns, servers)) {
        return nullptr;
    }
    return channels_.emplace(key, std::move(channel)).first->second.get();
}

void DnsQueryLoop::OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer,
                            int length) noexcept {
    auto* query = static_cast<Query*>(arg);
    Channel* channel = query->channel;
    // Runs on the loop thread, inside ares_process_fd, ares_send or the channel destruction in
    // EndAll; End below ignores the outcome when the deadline, a stop or EndAll got there first.
    --channel->pending;
    query->outcome.done = true;
    query->outcome.status = status;
    try {
        if (answer != nullptr && length > 0) {
            query->outcome.answer.assign(answer, answer + length);
        }
    } catch (...) {
        query->outcome.status = ARES_ENOMEM;
        query->outcome.answer.clear();
    }
    // ARES_EDESTRUCTION: the loop is ending and has answered it already.
    query->End(DnsEnding::Finished, std::move(query->outcome));
    DnsQueryLoop* loop = channel->loop;
    if (query->due) {
        loop->deadlines_.erase(*query->due);
    }
    loop->sent_.erase(query);  // may be its last owner
}

void DnsQueryLoop::OnSockets(void* data, ares_socket_t socket, int readable,
                             int writable) noexcept {
    auto* channel = static_cast<Channel*>(data);
    auto& sockets = channel->loop->sockets_;
    // c-ares reports a closed socket with both flags clear, which drops it from the poll set.
    if (readable == 0 && writable == 0) {
        sockets.erase(socket);
        return;
    }
    // Otherwise the socket is added, or the directions it is watched for are replaced.
    sockets[socket] = {channel, readable != 0, writable != 0};
}

}  // namespace vorquel::availability
