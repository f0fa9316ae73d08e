#include "availability/dns_delegation.h"

#include "availability/domain_text.h"

#include <ares.h>
#include <ares_nameser.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "availability/dns_referral.h"

namespace vorquel::availability {

struct DnsDelegation::Channel {
    ares_channel ares = nullptr;
    int wake = -1;  // written when the caller's stop is requested
    bool recursive = false;
    std::vector<DnsServer> servers;  // the servers set on the channel now

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        if (ares != nullptr) {
            ares_destroy(ares);
        }
        if (wake >= 0) {
            close(wake);
        }
    }
};

namespace {

using Channel = DnsDelegation::Channel;

bool SetServers(Channel& channel, const std::vector<DnsServer>& servers) {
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
    for (std::size_t i = 0; i + 1 < used; ++i) {
        nodes[i].next = &nodes[i + 1];
    }
    if (ares_set_servers_ports(channel.ares, nodes.data()) != ARES_SUCCESS) {
        channel.servers.clear();
        return false;
    }
    channel.servers = servers;
    return true;
}

struct Outcome {
    bool done = false;
    int status = ARES_ENODATA;
    std::vector<unsigned char> answer;
};

// Called by c-ares from inside ares_process_fd or ares_cancel on this thread.
void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) noexcept {
    auto* outcome = static_cast<Outcome*>(arg);
    outcome->done = true;
    outcome->status = status;
    try {
        if (answer != nullptr && length > 0) {
            outcome->answer.assign(answer, answer + length);
        }
    } catch (...) {
        outcome->status = ARES_ENOMEM;
        outcome->answer.clear();
    }
}

enum class Ending { Finished, TimedOut, Stopped };

// Sends one query on the channel and runs the channel until the answer, the
// deadline or the stop, whichever comes first.
Ending Exchange(Channel& channel, const std::string& name, int type, Clock::time_point deadline,
                const std::stop_token& stop, Outcome* outcome) {
    unsigned char* query = nullptr;
    int queryLength = 0;
    if (ares_create_query(name.c_str(), ns_c_in, type, 0, channel.recursive ? 1 : 0, &query,
                          &queryLength, 0) != ARES_SUCCESS) {
        outcome->done = true;
        outcome->status = ARES_EBADNAME;
        return Ending::Finished;
    }
    ares_send(channel.ares, query, queryLength, OnAnswer, outcome);
    ares_free_string(query);

    Ending ending = Ending::Finished;
    {
        const int wake = channel.wake;
        std::stop_callback wakeOnStop(stop, [wake] {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
        });
        while (!outcome->done) {
            if (stop.stop_requested() || Clock::now() >= deadline) {
                ending = stop.stop_requested() ? Ending::Stopped : Ending::TimedOut;
                ares_cancel(channel.ares);
                break;
            }
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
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
            fds[count++] = {wake, POLLIN, 0};

            const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
            timeval limit{};
            limit.tv_sec = static_cast<time_t>(std::max<long long>(0, left.count()) / 1000000);
            limit.tv_usec =
                static_cast<suseconds_t>(std::max<long long>(0, left.count()) % 1000000);
            timeval next{};
            const timeval* wait = ares_timeout(channel.ares, &limit, &next);
            const long long waitMs =
                static_cast<long long>(wait->tv_sec) * 1000 + (wait->tv_usec + 999) / 1000;
            const int ready =
                poll(fds, count, static_cast<int>(std::min<long long>(waitMs, 1 << 30)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                ares_process_fd(channel.ares, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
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
    std::uint64_t drained = 0;
    [[maybe_unused]] ssize_t n = read(channel.wake, &drained, sizeof drained);
    return ending;
}

std::string NameServerList(const std::vector<std::string>& servers) {
    std::string list;
    for (std::size_t i = 0; i < servers.size() && i < 4; ++i) {
        list += (i == 0 ? "" : " ") + servers[i];
    }
    return list;
}

Evidence Unknown(std::string_view reason, std::string detail, bool unreachable = false) {
    return UnknownEvidence(Layer::Dns, reason, std::move(detail), unreachable);
}

Evidence FromOutcome(const Outcome& outcome, Ending ending, const std::string& domain) {
    if (ending == Ending::Stopped) {
        return Unknown("stopped", "the check was stopped");
    }
    if (ending == Ending::TimedOut) {
        return Unknown("timed out", "no answer before the deadline");
    }
    switch (outcome.status) {
        case ARES_SUCCESS:
            break;
        case ARES_ETIMEOUT:
            return Unknown("timed out", "no server answered");
        case ARES_ECONNREFUSED:
            return Unknown("servers unreachable", ares_strerror(outcome.status), true);
        case ARES_ESERVFAIL:
        case ARES_EREFUSED:
        case ARES_ENOTIMP:
        case ARES_EFORMERR:
            return Unknown("server error", ares_strerror(outcome.status));
        default:
            return Unknown("error", ares_strerror(outcome.status));
    }
    const DelegationReading reading =
        ReadDelegation(outcome.answer.data(), outcome.answer.size(), domain);
    switch (reading.kind) {
        case DelegationKind::Delegated: {
            Evidence evidence;
            evidence.verdict = Verdict::Taken;
            evidence.layer = Layer::Dns;
            evidence.reason = "delegated";
            evidence.detail = "NS " + NameServerList(reading.nameServers);
            return evidence;
        }
        case DelegationKind::NameError:
            return Unknown("NXDOMAIN", "NXDOMAIN");
        case DelegationKind::NoDelegation:
            return Unknown("no delegation", "NOERROR without NS records for the domain");
        case DelegationKind::ServerError:
            return Unknown("server error", ResponseCodeName(reading.responseCode));
        case DelegationKind::Malformed:
            break;
    }
    return Unknown("bad answer", "the answer could not be read");
}

std::once_flag libraryReady;

}  // namespace

namespace {

// Suffixes are looked up as "com.cn": the keys may come with a dot or capitals.
DnsOptions WithPlainSuffixes(DnsOptions options) {
    decltype(options.servers) plain;
    for (auto& [suffix, servers] : options.servers) {
        auto& list = plain[BareLowerName(suffix)];
        list.insert(list.end(), servers.begin(), servers.end());
    }
    options.servers = std::move(plain);
    return options;
}

}  // namespace

DnsDelegation::DnsDelegation(DnsOptions options) : options_(WithPlainSuffixes(std::move(options))) {
    std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

DnsDelegation::~DnsDelegation() = default;

std::unique_ptr<Channel> DnsDelegation::TakeChannel(bool recursive) {
    {
        std::lock_guard lock(poolMutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if ((*it)->recursive == recursive) {
                std::unique_ptr<Channel> channel = std::move(*it);
                idle_.erase(it);
                return channel;
            }
        }
    }
    auto channel = std::make_unique<Channel>();
    channel->recursive = recursive;
    channel->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (channel->wake < 0) {
        return nullptr;
    }
    ares_options settings{};
    // Answers are handed over whatever their response code, so that the code can be told.
    settings.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_NOCHECKRESP |
                     (recursive ? 0 : ARES_FLAG_NORECURSE);
    settings.timeout = static_cast<int>(options_.tryTimeout.count());
    settings.tries = std::max(1, options_.rounds);
    // The servers are asked in the order given, each in turn.
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;
    if (ares_init_options(&channel->ares, &settings, mask) != ARES_SUCCESS) {
        channel->ares = nullptr;
        return nullptr;
    }
    return channel;
}

void DnsDelegation::ReturnChannel(std::unique_ptr<Channel> channel) {
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(channel));
}

namespace {

// The name servers of a suffix, through a recursive resolver: its NS names,
// then their addresses. Empty when nothing usable came back. *interrupted tells
// a stop or deadline apart from an answer without servers.
std::vector<std::string> AskNameServerNames(Channel& channel, const std::string& suffix,
                                            Clock::time_point deadline, const std::stop_token& stop,
                                            bool* interrupted) {
    Outcome outcome;
    if (Exchange(channel, suffix + ".", ns_t_ns, deadline, stop, &outcome) != Ending::Finished) {
        *interrupted = true;
        return {};
    }
    std::vector<std::string> names;
    hostent* host = nullptr;
    if (outcome.status == ARES_SUCCESS &&
        ares_parse_ns_reply(outcome.answer.data(), static_cast<int>(outcome.answer.size()),
                            &host) == ARES_SUCCESS) {
        for (char** alias = host->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
            names.emplace_back(*alias);
        }
        ares_free_hostent(host);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> AskAddresses(Channel& channel, const std::string& name,
                                      Clock::time_point deadline, const std::stop_token& stop,
                                      bool* interrupted) {
    std::vector<std::string> addresses;
    for (int type : {ns_t_a, ns_t_aaaa}) {
        Outcome outcome;
        if (Exchange(channel, name, type, deadline, stop, &outcome) != Ending::Finished) {
            *interrupted = true;
            return addresses;
        }
        if (outcome.status != ARES_SUCCESS) {
            continue;
        }
        const auto* data = outcome.answer.data();
        const int length = static_cast<int>(outcome.answer.size());
        char text[INET6_ADDRSTRLEN];
        if (type == ns_t_a) {
            ares_addrttl found[8];
            int count = 8;
            if (ares_parse_a_reply(data, length, nullptr, found, &count) == ARES_SUCCESS) {
                for (int i = 0; i < count; ++i) {
                    if (inet_ntop(AF_INET, &found[i].ipaddr, text, sizeof text) != nullptr) {
                        addresses.emplace_back(text);
                    }
                }
            }
        } else {
            ares_addr6ttl found[8];
            int count = 8;
            if (ares_parse_aaaa_reply(data, length, nullptr, found, &count) == ARES_SUCCESS) {
                for (int i = 0; i < count; ++i) {
                    if (inet_ntop(AF_INET6, &found[i].ip6addr, text, sizeof text) != nullptr) {
                        addresses.emplace_back(text);
                    }
                }
            }
        }
        if (!addresses.empty()) {
            break;  // IPv4 when there is one; IPv6 only for servers without
        }
    }
    return addresses;
}

}  // namespace

std::vector<DnsServer> DnsDelegation::ServersFor(const std::string& suffix,
                                                 Clock::time_point deadline, std::stop_token stop) {
    if (auto it = options_.servers.find(suffix); it != options_.servers.end()) {
        return it->second;
    }
    if (!options_.discover) {
        return {};
    }
    std::unique_lock lock(discoveryMutex_);
    Discovered& entry = discovered_[suffix];
    for (;;) {
        if (Clock::now() < entry.freshUntil || (entry.busy && !entry.servers.empty())) {
            return entry.servers;  // fresh, or stale while another thread refreshes them
        }
        if (!entry.busy) {
            break;
        }
        if (!discoveryChanged_.wait_until(lock, stop, deadline, [&] { return !entry.busy; })) {
            return {};
        }
    }
    entry.busy = true;
    lock.unlock();

    std::vector<DnsServer> found;
    bool interrupted = false;
    try {
        std::unique_ptr<Channel> channel = TakeChannel(true);
        if (channel && (options_.resolvers.empty() || SetServers(*channel, options_.resolvers))) {
            for (const std::string& name :
                 AskNameServerNames(*channel, suffix, deadline, stop, &interrupted)) {
                for (std::string& address :
                     AskAddresses(*channel, name, deadline, stop, &interrupted)) {
                    found.push_back({std::move(address), options_.discoveredPort});
                }
                if (interrupted || found.size() >= 8) {
                    break;
                }
            }
            ReturnChannel(std::move(channel));
        }
    } catch (...) {
        found.clear();
    }

    lock.lock();
    entry.busy = false;
    if (!found.empty()) {
        entry.servers = std::move(found);
        entry.freshUntil = Clock::now() + options_.refreshAfter;
    } else if (!interrupted) {
        entry.freshUntil = Clock::now() + options_.retryDiscoveryAfter;
    }
    discoveryChanged_.notify_all();
    return entry.servers;
}

Evidence DnsDelegation::Check(std::string_view asciiDomain, std::string_view suffix,
                              Clock::time_point deadline, std::stop_token stop) {
    const std::string domain = BareLowerName(asciiDomain);
    const std::string zone = BareLowerName(suffix);
    if (stop.stop_requested()) {
        return Unknown("stopped", "the check was stopped");
    }
    std::vector<DnsServer> servers = ServersFor(zone, deadline, stop);
    if (stop.stop_requested()) {
        return Unknown("stopped", "the check was stopped");
    }
    if (servers.empty()) {
        return Unknown("no name servers known", "no name servers for ." + zone);
    }
    std::unique_ptr<Channel> channel = TakeChannel(false);
    if (!channel) {
        return Unknown("error", "no DNS channel");
    }
    if (!SetServers(*channel, servers)) {
        ReturnChannel(std::move(channel));
        return Unknown("servers unreachable", "no usable server address for ." + zone, true);
    }
    Outcome outcome;
    const Ending ending = Exchange(*channel, domain, ns_t_ns, deadline, stop, &outcome);
    ReturnChannel(std::move(channel));
    return FromOutcome(outcome, ending, domain);
}

}  // namespace vorquel::availability
