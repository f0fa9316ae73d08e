#include "tests/support/scripted_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <queue>
#include <random>
#include <stdexcept>
#include <string_view>

namespace vorquel::testing {
namespace {

constexpr int kTypeA = 1;
constexpr int kTypeNs = 2;
constexpr int kTypeSoa = 6;
constexpr int kClassIn = 1;
constexpr int kNoError = 0;
constexpr int kServerFailure = 2;
constexpr int kNameError = 3;
constexpr int kRefused = 5;
// TTLs as the generic TLDs publish them.
constexpr unsigned kDelegationTtl = 172800;
constexpr unsigned kSoaTtl = 900;

// Folds case and strips trailing dots so that table keys and query names compare equal:
// "Example.COM." and "example.com" both become "example.com".
std::string Lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// True for the zone itself or a name under it at a label boundary. With zone "com", "a.com"
// qualifies but "acom" does not, because the character before the suffix must be a dot. An empty
// zone, the root, contains every name.
bool AtOrBelow(const std::string& name, const std::string& zone) {
    if (zone.empty() || name == zone) {
        return true;
    }
    return name.size() > zone.size() && name.ends_with(zone) &&
           name[name.size() - zone.size() - 1] == '.';
}

// Big-endian, as the wire format needs: 0x1234 appends 0x12 then 0x34.
void Put16(std::string& out, unsigned v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

void Put32(std::string& out, unsigned v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xffff);
}

// A name as uncompressed labels (RFC 1035 section 3.1).
std::string Encoded(const std::string& name) {
    // Each label gets its length in front, so "nic.com" becomes 3 "nic" 3 "com" 0. An empty name
    // yields only the zero byte, which is the root.
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        out += static_cast<char>(dot - start);
        out.append(name, start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

// Lays out a resource record: owner, type, class IN, TTL, then the data's length and the data
// itself.
std::string Record(const std::string& owner, int type, unsigned ttl, const std::string& data) {
    std::string out = Encoded(owner);
    Put16(out, static_cast<unsigned>(type));
    Put16(out, kClassIn);
    Put32(out, ttl);
    Put16(out, static_cast<unsigned>(data.size()));
    out += data;
    return out;
}

// The four address bytes in network order, as inet_pton writes them.
std::string AddressData(const std::string& ipv4) {
    in_addr address{};
    inet_pton(AF_INET, ipv4.c_str(), &address);
    return std::string(reinterpret_cast<const char*>(&address), 4);
}

// Reads the question of a query: its name (plain labels), type, and where it ends.
bool ReadQuestion(const std::string& query, std::string* name, int* type, std::size_t* end) {
    // The header is 12 bytes, so the question's name starts here.
    std::size_t at = 12;
    std::string out;
    while (at < query.size()) {
        auto length = static_cast<unsigned char>(query[at]);
        if (length == 0) {
            break;
        }
        // Rejects compression pointers and any label longer than 63, both of which show up as
        // lengths above 63. Also rejects a label that runs past the datagram.
        if (length > 63 || at + 1 + length > query.size()) {
            return false;
        }
        if (!out.empty()) {
            out += '.';
        }
        out.append(query, at + 1, length);
        at += 1 + length;
    }
    // After the zero byte come two bytes of type and two of class. With the zero byte at 20, the
    // question ends at 25. The class is never read.
    if (at + 5 > query.size()) {
        return false;
    }
    *type = (static_cast<unsigned char>(query[at + 1]) << 8) |
            static_cast<unsigned char>(query[at + 2]);
    *name = Lowered(out);
    *end = at + 5;
    return true;
}

}  // namespace

// The default SOA names derive from the apex: apex "COM." gives "a.nic.com" and
// "hostmaster.nic.com". The socket is non-blocking so that Run's drain loop ends when no datagram
// is left.
ScriptedDnsServer::ScriptedDnsServer(std::string apex)
    : apex_(Lowered(std::move(apex))),
      soaPrimary_("a.nic." + apex_),
      soaMailbox_("hostmaster.nic." + apex_) {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (socket_ < 0 || stopEvent_ < 0) {
        throw std::runtime_error("scripted DNS server: no socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel choose the port; getsockname reads that choice back into
    // address.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted DNS server: cannot bind 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once every member Run reads has been set.
    thread_ = std::thread([this] { Run(); });
}

// The eventfd write makes poll in Run return and the thread exit. The descriptors are closed only
// after join, so Run never polls a closed one. Answers still queued are never sent.
ScriptedDnsServer::~ScriptedDnsServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stopEvent_, &one, sizeof one);
    thread_.join();
    close(socket_);
    close(stopEvent_);
}

void ScriptedDnsServer::SetMode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void ScriptedDnsServer::SetLatency(std::chrono::milliseconds least,
                                   std::chrono::milliseconds most) {
    std::lock_guard lock(mutex_);
    leastLatency_ = least;
    // most is raised to at least least, so a reversed pair gives a fixed latency of least.
    mostLatency_ = std::max(least, most);
}

void ScriptedDnsServer::Delegate(std::string domain, std::vector<std::string> nameServers) {
    std::lock_guard lock(mutex_);
    for (std::string& server : nameServers) {
        server = Lowered(std::move(server));
    }
    // A later call for the same domain replaces the earlier servers.
    delegations_[Lowered(std::move(domain))] = std::move(nameServers);
}

void ScriptedDnsServer::SetApexNameServers(std::vector<std::string> nameServers) {
    std::lock_guard lock(mutex_);
    for (std::string& server : nameServers) {
        server = Lowered(std::move(server));
    }
    apexNameServers_ = std::move(nameServers);
}

void ScriptedDnsServer::SetAddress(std::string name, std::string ipv4) {
    std::lock_guard lock(mutex_);
    addresses_[Lowered(std::move(name))] = std::move(ipv4);
}

void ScriptedDnsServer::SetSoa(std::string primary, std::string mailbox) {
    std::lock_guard lock(mutex_);
    soaPrimary_ = Lowered(std::move(primary));
    soaMailbox_ = Lowered(std::move(mailbox));
}

std::vector<DnsQuestion> ScriptedDnsServer::Questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

// Rechecks on each notify from Answer. Returns true once n questions have arrived, false on
// timeout.
bool ScriptedDnsServer::WaitForQuestions(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return questions_.size() >= n; });
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// An answer waiting for its time to leave.
struct Delayed {
    SteadyClock::time_point due;
    std::string reply;
    sockaddr_storage to{};
    socklen_t toLength = 0;

    bool operator>(const Delayed& other) const { return due > other.due; }
};

}  // namespace

void ScriptedDnsServer::Run() {
    // A min-heap on due time, so top is always the answer to send soonest.
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed;
    // Seeded from the port, so the drawn delays repeat for a given port.
    std::mt19937_64 random(static_cast<std::uint64_t>(port_));
    auto send = [this](const std::string& reply, const sockaddr_storage& to, socklen_t length) {
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               length);
    };
    for (;;) {
        auto now = SteadyClock::now();
        while (!delayed.empty() && delayed.top().due <= now) {
            send(delayed.top().reply, delayed.top().to, delayed.top().toLength);
            delayed.pop();
        }
        // Waits forever when nothing is queued, otherwise until the earliest answer is due. The
        // wait is rounded up so it cannot wake just early and spin: 2.3 ms left waits 3 ms.
        const int waitMs = delayed.empty()
                               ? -1
                               : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                      delayed.top().due - now)
                                                      .count());
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
        if (poll(fds, 2, waitMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A stop request ends the loop even while queries or delayed answers are pending.
        if (fds[1].revents != 0) {
            return;
        }
        // Every query that has come, before the next wait.
        for (;;) {
            char buffer[4096];
            Delayed answer;
            answer.toLength = sizeof answer.to;
            ssize_t n = recvfrom(socket_, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&answer.to), &answer.toLength);
            if (n < 0) {
                break;  // nothing more for now
            }
            // Shorter than a DNS header, so it is dropped without a reply.
            if (n < 12) {
                continue;
            }
            answer.reply = Answer(std::string(buffer, static_cast<std::size_t>(n)));
            // An empty reply means no answer at all: either the question could not be read or the
            // mode is Silent.
            if (answer.reply.empty()) {
                continue;
            }
            std::chrono::milliseconds least, most;
            {
                std::lock_guard lock(mutex_);
                least = leastLatency_;
                most = mostLatency_;
            }
            // most is zero only when both bounds are zero, which means the reply goes out at once.
            if (most.count() == 0) {
                send(answer.reply, answer.to, answer.toLength);
                continue;
            }
            // The delay ranges from least to most inclusive: least 10 ms and most 30 ms give a
            // spread of 21 and a delay of 10 to 30 ms.
            const auto spread = static_cast<std::uint64_t>((most - least).count() + 1);
            answer.due = SteadyClock::now() + least +
                         std::chrono::milliseconds(static_cast<long>(random() % spread));
            delayed.push(std::move(answer));
        }
    }
}

std::string ScriptedDnsServer::Answer(const std::string& query) {
    std::string name;
    int type = 0;
    std::size_t questionEnd = 0;
    if (!ReadQuestion(query, &name, &type, &questionEnd)) {
        return {};
    }
    // The RD bit, the low bit of the third byte, is echoed back in the reply.
    const bool recursionDesired = (static_cast<unsigned char>(query[2]) & 0x01) != 0;
    std::lock_guard lock(mutex_);
    // Every readable question is recorded, even in Silent mode, before the mode is consulted.
    questions_.push_back({name, type, recursionDesired});
    changed_.notify_all();

    bool authoritative = false;
    int code = kNoError;
    std::vector<std::string> answers, authority, additional;

    auto soa = [&] {
        std::string data = Encoded(soaPrimary_) + Encoded(soaMailbox_);
        for (unsigned v : {1700000000u, 1800u, 900u, 604800u, 86400u}) {
            Put32(data, v);
        }
        return Record(apex_, kTypeSoa, kSoaTtl, data);
    };
    // Glue is added only for a server that has a scripted address and lies inside the apex zone.
    auto glueFor = [&](const std::string& server) {
        if (auto it = addresses_.find(server); it != addresses_.end() && AtOrBelow(server, apex_)) {
            additional.push_back(Record(server, kTypeA, kDelegationTtl, AddressData(it->second)));
        }
    };
    // The zone cut nearest the apex at or above the name: the one this zone's
    // server holds. Looked up name by name, so a zone of many thousand
    // delegations answers as fast as a small one.
    auto delegation = delegations_.end();
    {
        std::vector<std::string_view> ancestors;  // the name, then each parent
        for (std::string_view rest = name;;) {
            ancestors.push_back(rest);
            std::size_t dot = rest.find('.');
            if (dot == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(dot + 1);
        }
        // The ancestors run from the name up to its top label, so scanning them in reverse finds
        // the shortest delegated one first. For "a.b.example.com", with both "example.com" and
        // "b.example.com" delegated, "example.com" wins.
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            if (auto found = delegations_.find(*it); found != delegations_.end()) {
                delegation = found;
                break;
            }
        }
    }

    switch (mode_) {
        case Mode::Silent:
            return {};
        case Mode::Refuse:
            code = kRefused;
            break;
        case Mode::ServerFailure:
            code = kServerFailure;
            break;
        case Mode::UpwardReferral:
            // Refers the asker to the root with NS records on the empty owner name and no glue.
            for (const char* root : {"a.root-servers.net", "b.root-servers.net"}) {
                authority.push_back(Record("", kTypeNs, 518400, Encoded(root)));
            }
            break;
        case Mode::Answer:
            // A name at or below a cut always gets a non-authoritative referral, with the cut's NS
            // records in authority and their glue in additional. This holds even for a question at
            // the cut itself.
            if (delegation != delegations_.end()) {
                for (const std::string& server : delegation->second) {
                    authority.push_back(
                        Record(delegation->first, kTypeNs, kDelegationTtl, Encoded(server)));
                    glueFor(server);
                }
            } else if (name == apex_) {
                authoritative = true;
                // The apex answers NS only when an NS set was scripted. Any other type, or an
                // empty set, gets the SOA in authority as an answer with no data and no error.
                if (type == kTypeNs && !apexNameServers_.empty()) {
                    for (const std::string& server : apexNameServers_) {
                        answers.push_back(Record(apex_, kTypeNs, kDelegationTtl, Encoded(server)));
                        glueFor(server);
                    }
                } else {
                    authority.push_back(soa());
                }
            } else if (auto it = addresses_.find(name); it != addresses_.end()) {
                authoritative = true;
                if (type == kTypeA) {
                    answers.push_back(
                        Record(name, kTypeA, kDelegationTtl, AddressData(it->second)));
                }
            } else if (AtOrBelow(name, apex_)) {
                authoritative = true;
                code = kNameError;
                authority.push_back(soa());
            } else {
                code = kRefused;
            }
            break;
    }

    // The query's ID is copied, then QR is set, AA follows authoritative and RD is echoed; the
    // opcode stays zero and RA is never set. The second flag byte carries only the rcode.
    std::string reply = query.substr(0, 2);  // the query's ID
    reply += static_cast<char>(0x80 | (authoritative ? 0x04 : 0) | (recursionDesired ? 0x01 : 0));
    reply += static_cast<char>(code);
    Put16(reply, 1);
    Put16(reply, static_cast<unsigned>(answers.size()));
    Put16(reply, static_cast<unsigned>(authority.size()));
    Put16(reply, static_cast<unsigned>(additional.size()));
    // The question is copied byte for byte, so its case and class are exactly what the asker sent.
    reply.append(query, 12, questionEnd - 12);
    for (const auto* section : {&answers, &authority, &additional}) {
        for (const std::string& record : *section) {
            reply += record;
        }
    }
    return reply;
}

// Binds port 0 on loopback to learn a port the kernel hands out, then closes the socket so the
// caller can bind that port.
int UnusedLoopbackUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace vorquel::testing
