/*
 * Builds a seeded set of domains under three suffixes and answers questions about them from
 * loopback servers: per-suffix DNS delegation servers, RDAP over HTTP/1.1, and WHOIS in two
 * registry layouts plus a .cn variant. RegistryWorld is built once and then read concurrently by
 * every server through TruthOf. Handles and name servers come from a hash of the domain name, so
 * DNS, RDAP and WHOIS agree on them. Each server opens its listener, then an eventfd, then starts
 * its thread. Its destructor writes the eventfd so that every poll loop returns before threads are
 * joined and descriptors closed.
 */
#include "bench/registry_world.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace vorquel::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The order matters: the constructor draws one truth per suffix in this order, so reordering gives
// other truths for the same seed.
constexpr const char* kSuffixes[] = {".com", ".net", ".org"};

std::string Upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A pronounceable label of 5 to 12 letters, the kind of name people try.
std::string MakeLabel(std::mt19937_64& random) {
    static constexpr std::string_view kConsonants = "bcdfghjklmnprstvwz";
    static constexpr std::string_view kVowels = "aeiou";
    // 5 plus 0..7 gives 5..12 letters.
    const std::size_t length = 5 + random() % 8;
    std::string label;
    // Letters are added in consonant-vowel pairs, so an odd length is built one letter long. For
    // example, length 7 builds 8 letters and resize trims the trailing vowel.
    while (label.size() < length) {
        label += kConsonants[random() % kConsonants.size()];
        label += kVowels[random() % kVowels.size()];
    }
    label.resize(length);
    return label;
}

// A fixed number per domain, for handles and name-server names.
unsigned long NumberOf(const std::string& domain) {
    // Folds each byte in by xor then multiply, with unsigned wrap-around. The result depends only
    // on the text, so the same domain gets the same number in every run and every server.
    unsigned long h = 1469598103934665603ul;
    for (unsigned char c : domain) {
        h = (h ^ c) * 1099511628211ul;
    }
    return h;
}

std::vector<std::string> NameServersOf(const std::string& domain) {
    // Reducing modulo 97 spreads domains over 97 shared hosting names, dns0 to dns96. Both servers
    // of a domain sit on the same host.
    const std::string host = "dns" + std::to_string(NumberOf(domain) % 97) + ".hosting.example";
    return {"ns1." + host, "ns2." + host};
}

std::string SuffixOf(std::string_view domain) {
    // Cuts at the first dot, so "a.b.com" gives ".b.com", and a name without a dot gives an empty
    // string.
    const std::size_t dot = domain.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(domain.substr(dot));
}

int ListenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("registry world: no socket");
    }
    int on = 1;
    // Binding leaves sin_port zero, so the kernel picks a free port. getsockname then reads the
    // chosen port back into *port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 512) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The descriptor is closed before throwing, so a failed bind or listen leaks nothing.
        close(fd);
        throw std::runtime_error("registry world: cannot listen on 127.0.0.1");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Waits for a connection; -1 once the wake event is written. *peer: the client's address.
int AcceptOrWake(int listener, int wake, std::string* peer) {
    for (;;) {
        // The eventfd is never read, so once Wake has written it, it stays readable and every
        // thread polling it sees the wake.
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // The wake is checked before accept, so shutdown wins even when a connection is pending at
        // the same moment.
        if (fds[1].revents != 0) {
            return -1;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int client = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        // A failed accept, such as a peer that reset before being taken, is retried instead of
        // ending the loop.
        if (client < 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        *peer = text;
        return client;
    }
}

// Reads more bytes into *buffer; false at the end of the connection or on wake.
bool ReadMore(int client, int wake, std::string* buffer, int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wake, POLLIN, 0}};
        // A timeoutMs of -1 waits without limit. A timeout (ready == 0), a poll error, a wake and
        // end of stream all return false alike.
        int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            return false;
        }
        char chunk[4096];
        // At most 4096 bytes are appended per call, and callers loop until their delimiter shows
        // up.
        ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer->append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// A WHOIS query: its line, in lower case, without the CRLF; none when the
// client went away or sent no line in time.
std::optional<std::string> ReadQueryLine(int client, int wake) {
    std::string line;
    while (line.find("\r\n") == std::string::npos) {
        // The 5000 ms limit applies to each read, not to the whole line. Bytes after the first
        // CRLF are dropped.
        if (!ReadMore(client, wake, &line, 5000)) {
            return std::nullopt;
        }
    }
    return Lower(line.substr(0, line.find("\r\n")));
}

bool SendAll(int client, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. The
        // loop resends whatever a partial send left over.
        ssize_t n = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Wake(int wake) {
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter. Since nothing reads it back, the descriptor stays readable
    // for all pollers.
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
}

// One fixed stamp shared by the RDAP events and the WHOIS footers, so answers are identical from
// run to run.
constexpr const char* kUpdated = "2026-12-13T19:00:00Z";

// RDAP objects as the registries publish them (RFC 9083 section 5.3): the
// domain's handle, its name, its status values (RFC 8056 maps EPP's to these),
// its name servers when it has any, its events, and the conformance list.
std::string RdapRecord(Registry registry, const std::string& domain, Truth truth) {
    const bool verisign = registry == Registry::Verisign;
    const unsigned long number = NumberOf(domain);
    // Registry::Verisign handles take the hash modulo 10^8 and the upper-cased suffix without its
    // dot, as in "12345678_DOMAIN_COM-VRSN". Other handles take the hash modulo 10^9 with a D
    // prefix.
    const std::string handle = verisign ? std::to_string(number % 100000000) + "_DOMAIN_" +
                                              Upper(SuffixOf(domain).substr(1)) + "-VRSN"
                                        : "D" + std::to_string(number % 1000000000) + "-LROR";
    const std::string ldhName = verisign ? Upper(domain) : domain;
    std::string body = R"({"objectClassName":"domain","handle":")" + handle + R"(","ldhName":")" +
                       ldhName + R"(","status":)";
    // Respond never builds a record for Truth::Free, so only the two registered truths reach this
    // branch.
    if (truth == Truth::Delegated) {
        body += R"(["client transfer prohibited"],"nameservers":[)";
        // Uses the same name servers the DNS delegation and WHOIS give, so all three sources
        // agree.
        const std::vector<std::string> servers = NameServersOf(domain);
        for (std::size_t i = 0; i < servers.size(); ++i) {
            body += std::string(i == 0 ? "" : ",") +
                    R"({"objectClassName":"nameserver","ldhName":")" +
                    (verisign ? Upper(servers[i]) : servers[i]) + R"("})";
        }
        body += "]";
    } else {
        // Registered, yet published in no zone: on hold or without name servers.
        body += R"(["client hold","inactive"])";
    }
    body +=
        R"(,"secureDNS":{"delegationSigned":false},"events":[)"
        R"({"eventAction":"registration","eventDate":"2019-04-02T08:11:37Z"},)"
        R"({"eventAction":"expiration","eventDate":"2027-04-02T08:11:37Z"},)"
        R"({"eventAction":"last update of RDAP database","eventDate":")" +
        std::string(kUpdated) +
        R"("}],"rdapConformance":["rdap_level_0","icann_rdap_response_profile_0",)"
        R"("icann_rdap_technical_implementation_guide_0"],)"
        R"("notices":[{"title":"Terms of Use","description":["Service subject to Terms of Use."]}]})";
    return body;
}

// An error object (RFC 9083 section 6).
std::string RdapError(int code, const char* title, const char* description) {
    // The title and description are inserted into the JSON strings as given.
    return R"({"errorCode":)" + std::to_string(code) + R"(,"title":")" + title +
           R"(","description":[")" + description + R"("],"rdapConformance":["rdap_level_0"]})";
}

std::string HttpResponse(const char* status, const std::string& body,
                         const std::vector<std::string>& headers = {}) {
    std::string out = std::string("HTTP/1.1 ") + status + "\r\n";
    out += "Content-Type: application/rdap+json\r\n";
    out += "Access-Control-Allow-Origin: *\r\n";
    for (const std::string& h : headers) {
        out += h + "\r\n";
    }
    // Content-Length is taken from the body's byte count, which is what lets a keep-alive client
    // find where each response ends.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return out + body;
}

constexpr const char* kVerisignNotice =
    "NOTICE: The expiration date displayed in this record is the date the\r\n"
    "registrar's sponsorship of the domain name registration in the registry is\r\n"
    "currently set to expire. This date does not necessarily reflect the expiration\r\n"
    "date of the domain name registrant's agreement with the sponsoring\r\n"
    "registrar.  Users may consult the sponsoring registrar's Whois database to\r\n"
    "view the registrar's reported date of expiration for this registration.\r\n";

constexpr const char* kPirTerms =
    "Terms of Use: Access to Public Interest Registry WHOIS information is provided to assist "
    "persons in determining the contents of a domain name registration record in the Public "
    "Interest Registry registry database.\r\n";

// WHOIS answers in the registries' own layout and wording.
std::string WhoisText(Registry registry, const std::string& domain, Truth truth) {
    const bool verisign = registry == Registry::Verisign;
    // The Registry::Verisign layout indents every field by three spaces and shows names
    // upper-cased. The other layout keeps them as queried.
    const std::string indent = verisign ? "   " : "";
    const std::string shown = verisign ? Upper(domain) : domain;
    std::string out;
    // WhoisWorldServer maps domains unknown to the world to Truth::Free, so they also get these
    // not-found texts.
    if (truth == Truth::Free) {
        if (verisign) {
            // The answer to the "domain NAME" query form.
            out = "No match for domain \"" + shown +
                  "\".\r\n>>> Last update of whois database: " + kUpdated + " <<<\r\n\r\n" +
                  kVerisignNotice;
        } else {
            out =
                "Domain not found.\r\n>>> Last update of WHOIS database: " + std::string(kUpdated) +
                " <<<\r\n\r\n" + kPirTerms;
        }
        return out;
    }
    const unsigned long number = NumberOf(domain);
    out = indent + "Domain Name: " + shown + "\r\n";
    // Built the same way as the RDAP handle, so WHOIS and RDAP show one ID per domain.
    out += indent + "Registry Domain ID: " +
           (verisign ? std::to_string(number % 100000000) + "_DOMAIN_" +
                           Upper(SuffixOf(domain).substr(1)) + "-VRSN"
                     : "D" + std::to_string(number % 1000000000) + "-LROR") +
           "\r\n";
    out += indent + "Registrar WHOIS Server: whois.registrar.example\r\n";
    out += indent + "Updated Date: 2025-03-28T10:02:11Z\r\n";
    out += indent + "Creation Date: 2019-04-02T08:11:37Z\r\n";
    out += indent + "Registry Expiry Date: 2027-04-02T08:11:37Z\r\n";
    out += indent + "Registrar IANA ID: 9999\r\n";
    if (truth == Truth::Delegated) {
        out += indent +
               "Domain Status: clientTransferProhibited "
               "https://icann.org/epp#clientTransferProhibited\r\n";
        for (const std::string& server : NameServersOf(domain)) {
            out += indent + "Name Server: " + (verisign ? Upper(server) : server) + "\r\n";
        }
    } else {
        // Matches the RDAP statuses "client hold" and "inactive" for a domain that is registered
        // but undelegated.
        out += indent + "Domain Status: clientHold https://icann.org/epp#clientHold\r\n";
        out += indent + "Domain Status: inactive https://icann.org/epp#inactive\r\n";
    }
    out += indent + "DNSSEC: unsigned\r\n";
    out += indent +
           "URL of the ICANN Whois Inaccuracy Complaint Form: https://www.icann.org/wicf/\r\n";
    out += std::string(">>> Last update of ") + (verisign ? "whois" : "WHOIS") +
           " database: " + kUpdated + " <<<\r\n\r\n";
    out += verisign ? kVerisignNotice : kPirTerms;
    return out;
}

}  // namespace

RegistryWorld::RegistryWorld(long names, std::uint64_t seed, WorldShares shares) {
    std::mt19937_64 random(seed);
    std::unordered_set<std::string> labels;
    domains_.reserve(static_cast<std::size_t>(names) * 3);
    // Repeated labels are drawn again, so the loop runs until names distinct labels exist. A names
    // of zero or less adds nothing.
    while (static_cast<long>(labels.size()) < names) {
        std::string label = MakeLabel(random);
        if (!labels.insert(label).second) {
            continue;
        }
        for (const char* suffix : kSuffixes) {
            // draw runs 0..99. With the default shares 70 and 5, draws 0..69 are delegated, 70..74
            // are without name servers, and 75..99 are free.
            const int draw = static_cast<int>(random() % 100);
            Truth truth = Truth::Free;
            if (draw < shares.delegatedPercent) {
                truth = Truth::Delegated;
            } else if (draw < shares.delegatedPercent + shares.withoutNameServersPercent) {
                truth = Truth::RegisteredWithoutNameServers;
            }
            domains_.push_back({label, suffix, truth});
            byDomain_.emplace(label + suffix, truth);
        }
    }
}

std::optional<Truth> RegistryWorld::TruthOf(std::string_view domain) const {
    // Keys are stored lower case, so lookups ignore the case of the query.
    auto it = byDomain_.find(Lower(std::string(domain)));
    if (it == byDomain_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::size_t RegistryWorld::Count(Truth truth) const {
    return static_cast<std::size_t>(std::count_if(
        domains_.begin(), domains_.end(), [&](const WorldDomain& d) { return d.truth == truth; }));
}

RdapWorldServer::RdapWorldServer(const RegistryWorld& world, Registry registry,
                                 double queriesPerSecond)
    : world_(world),
      registry_(registry),
      rate_(std::max(queriesPerSecond, 0.001)),
      capacity_(std::max(rate_, 1.0)) {
    // Listener and eventfd must exist before the acceptor thread starts, because Accept polls
    // both.
    listener_ = ListenOnLoopback(&port_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    acceptor_ = std::thread([this] { Accept(); });
}

RdapWorldServer::~RdapWorldServer() {
    // The acceptor is joined before connections_ is walked, so no thread is added during the walk.
    // Connection threads wake in ReadMore, but one that is sleeping or sending finishes first.
    Wake(wake_);
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    // Descriptors are closed only after every thread has returned, so none polls a closed
    // descriptor.
    close(listener_);
    close(wake_);
}

std::string RdapWorldServer::BaseUrl(std::string_view suffix) const {
    const std::string root = "http://127.0.0.1:" + std::to_string(port_);
    if (registry_ == Registry::Pir) {
        return root + "/rdap/";
    }
    return root + "/" + std::string(suffix.substr(1)) + "/v1/";
}

void RdapWorldServer::SetLatency(std::chrono::milliseconds least, std::chrono::milliseconds most) {
    leastLatencyMs_ = least.count();
    // most is raised to least when given lower. Both are atomics read by each Serve thread per
    // answer, so a change applies to the next answer; zero for both turns the delay off.
    mostLatencyMs_ = std::max(least, most).count();
}

void RdapWorldServer::Accept() {
    for (;;) {
        std::string peer;
        int client = AcceptOrWake(listener_, wake_, &peer);
        if (client < 0) {
            return;
        }
        // mutex_ guards connections_. A connection thread keeps its entry until the destructor
        // joins it.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client, peer] { Serve(client, peer); });
    }
}

// A token bucket per client: rate_ tokens a second, at most capacity_ saved up.
bool RdapWorldServer::Admit(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    // A peer seen for the first time starts with a full bucket and is refilled only from its next
    // request on.
    auto [it, fresh] = buckets_.try_emplace(peer, Bucket{capacity_, now});
    Bucket& bucket = it->second;
    if (!fresh) {
        const double seconds = std::chrono::duration<double>(now - bucket.filledAt).count();
        // Example at rate 1.5 and capacity 1.5: the first request leaves 0.5, so an immediate
        // second is refused. After 0.4 s the bucket holds 0.5 + 0.6 = 1.1 and admits again.
        bucket.tokens = std::min(capacity_, bucket.tokens + seconds * rate_);
        bucket.filledAt = now;
    }
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

std::string RdapWorldServer::Respond(std::string_view requestLine, const std::string& peer) {
    // "GET /com/v1/domain/name.com HTTP/1.1"
    const std::size_t pathStart = requestLine.find(' ');
    const std::size_t pathEnd = requestLine.rfind(' ');
    // With at most one space, find and rfind return the same position (npos for none), so such
    // lines get 400. They are neither counted nor charged a token.
    if (!requestLine.starts_with("GET ") || pathStart == pathEnd) {
        return HttpResponse("400 Bad Request",
                            RdapError(400, "Bad Request", "Only GET is served here."));
    }
    // Counted before admission, so refused requests are included in Requests(). The thread that
    // sees zero stamps the start time.
    if (requests_++ == 0) {
        firstRequest_ = SteadyClock::now().time_since_epoch().count();
    }
    // Admission happens before the path is parsed, so malformed or unknown paths still cost a
    // token.
    if (!Admit(peer)) {
        ++tooMany_;
        return HttpResponse(
            "429 Too Many Requests",
            RdapError(429, "Too Many Requests", "Query rate exceeded; please slow down."),
            {"Retry-After: 1"});
    }
    const std::string_view path = requestLine.substr(pathStart + 1, pathEnd - pathStart - 1);
    constexpr std::string_view kDomainPath = "domain/";
    const std::size_t at = path.find(kDomainPath);
    if (at == std::string_view::npos) {
        return HttpResponse("400 Bad Request",
                            RdapError(400, "Bad Request", "Unsupported query type."));
    }
    // Everything after "domain/" is the name, so "/com/v1/domain/abc.com" gives "abc.com".
    const std::string domain = Lower(std::string(path.substr(at + kDomainPath.size())));
    // The path must be the one of the domain's own suffix at this registry.
    const std::string suffix = SuffixOf(domain);
    const std::string served = registry_ == Registry::Pir ? "/rdap/"
                               : suffix.empty()           ? "/"
                                                          : "/" + suffix.substr(1) + "/v1/";
    std::optional<Truth> truth = world_.TruthOf(domain);
    // The prefix before "domain/" must match the served one. For example, "/net/v1/domain/abc.com"
    // is compared with "/com/v1/" and gets 404, like a name outside the world or one that is free.
    if (path.substr(0, at) != served || !truth || *truth == Truth::Free) {
        return HttpResponse("404 Not Found",
                            RdapError(404, "Not Found", "The requested domain was not found."));
    }
    return HttpResponse("200 OK", RdapRecord(registry_, domain, *truth));
}

void RdapWorldServer::Serve(int client, std::string peer) {
    std::string buffer;
    for (;;) {
        // Bytes left after one head, such as a pipelined next request, stay in buffer and are
        // handled without another read.
        std::size_t end = buffer.find("\r\n\r\n");
        while (end == std::string::npos) {
            if (!ReadMore(client, wake_, &buffer, -1)) {
                close(client);
                return;
            }
            end = buffer.find("\r\n\r\n");
        }
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);  // a GET has no body
        // The response is built before the delay, so admission and counters use the arrival time.
        const std::string response = Respond(head.substr(0, head.find("\r\n")), peer);
        const long least = leastLatencyMs_.load();
        const long most = mostLatencyMs_.load();
        if (most > 0) {
            // The way across the internet and the registry's own work, drawn per query.
            thread_local std::mt19937_64 random(
                std::hash<std::thread::id>()(std::this_thread::get_id()));
            // Draws are inclusive of both ends: least 80 and most 200 give 80 + (0..120) ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(
                least +
                static_cast<long>(random() % static_cast<unsigned long>(most - least + 1))));
        }
        // Stamped before sending, so LastAnswerAt marks when the answer was ready to go out.
        lastAnswer_ = SteadyClock::now().time_since_epoch().count();
        // Looking for the preceding CRLF restricts the match to a header line, not the request
        // line. Lowering the head first makes the header name case-insensitive.
        const bool closing = Lower(head).find("\r\nconnection: close") != std::string::npos;
        if (!SendAll(client, response) || closing) {
            close(client);
            return;
        }
    }
}

WhoisWorldServer::WhoisWorldServer(const RegistryWorld& world, Registry registry,
                                   std::chrono::milliseconds minInterval)
    : world_(world), registry_(registry), minInterval_(minInterval) {
    listener_ = ListenOnLoopback(&port_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Only this one thread touches lastQuery_, so it needs no lock.
    thread_ = std::thread([this] { Serve(); });
}

WhoisWorldServer::~WhoisWorldServer() {
    Wake(wake_);
    thread_.join();
    close(listener_);
    close(wake_);
}

// One connection after the other: the engine asks each registry server one
// query at a time, so a sequential server shows its pacing faithfully.
void WhoisWorldServer::Serve() {
    for (;;) {
        std::string peer;
        int client = AcceptOrWake(listener_, wake_, &peer);
        if (client < 0) {
            return;
        }
        Answer(client, peer);
        // The connection is closed whatever Answer did, including when it sent nothing.
        close(client);
    }
}

void WhoisWorldServer::Answer(int client, const std::string& peer) {
    std::optional<std::string> line = ReadQueryLine(client, wake_);
    if (!line) {
        return;
    }
    // Counts only queries whose line arrived, refused ones included.
    ++queries_;
    const auto now = SteadyClock::now();
    auto [last, fresh] = lastQuery_.try_emplace(peer, now);
    const bool tooSoon = !fresh && now - last->second < minInterval_;
    // The time is updated even on refusal, so each too-early query restarts the wait. With
    // minInterval 1000 ms, queries at 0, 600 and 1200 ms refuse both later ones, since each is 600
    // ms after the one before.
    last->second = now;
    if (tooSoon) {
        ++limited_;
        if (registry_ == Registry::Pir) {
            SendAll(client, "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n");
        }
        return;  // Verisign: closed without a word
    }
    std::string query = *line;
    // Strips the "domain NAME" query form. The line is already lower case.
    if (query.starts_with("domain ")) {
        query.erase(0, 7);
    }
    std::optional<Truth> truth = world_.TruthOf(query);
    // Names outside the world are answered as free.
    SendAll(client, WhoisText(registry_, query, truth.value_or(Truth::Free)));
}

CnnicWorldServer::CnnicWorldServer(const RegistryWorld& world, double allowancePerSecond)
    : world_(world),
      interval_(std::chrono::duration_cast<SteadyClock::duration>(
          std::chrono::duration<double>(1.0 / std::max(allowancePerSecond, 0.001)))) {
    listener_ = ListenOnLoopback(&port_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    acceptor_ = std::thread([this] { Accept(); });
}

CnnicWorldServer::~CnnicWorldServer() {
    Wake(wake_);
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    close(listener_);
    close(wake_);
}

void CnnicWorldServer::Accept() {
    for (;;) {
        std::string peer;
        int client = AcceptOrWake(listener_, wake_, &peer);
        if (client < 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        // Each connection gets its own thread, which answers once and closes, so slow answers
        // overlap.
        connections_.emplace_back([this, client, peer] {
            Answer(client, peer);
            close(client);
        });
    }
}

void CnnicWorldServer::Answer(int client, const std::string& peer) {
    std::optional<std::string> line = ReadQueryLine(client, wake_);
    if (!line) {
        return;
    }
    ++queries_;
    bool tooSoon = false;
    {
        // The lock is needed here because many connection threads share lastQuery_. As with WHOIS,
        // a refused query still moves the client's last time forward.
        std::lock_guard lock(mutex_);
        const auto now = SteadyClock::now();
        auto [last, fresh] = lastQuery_.try_emplace(peer, now);
        tooSoon = !fresh && now - last->second < interval_;
        last->second = now;
    }
    thread_local std::mt19937_64 random(std::hash<std::thread::id>()(std::this_thread::get_id()));
    // The 100..300 ms wait comes after the rate decision, so it does not push later queries past
    // the interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 201));
    std::string answer;
    if (tooSoon) {
        ++limited_;
        answer = "Queried interval is too short.\r\n";
    } else {
        const std::string& domain = *line;
        const std::string label = domain.substr(0, domain.find('.'));
        // "abc.cn" is looked up as "abc.com". Any truth other than Truth::Free, including
        // registered without name servers, gets a full record.
        const Truth truth = world_.TruthOf(label + ".com").value_or(Truth::Free);
        if (truth == Truth::Free) {
            answer = "No matching record.\r\n";
        } else {
            answer = "Domain Name: " + domain + "\r\nROID: 20030312s10001s" +
                     std::to_string(NumberOf(domain) % 100000000) +
                     "-cn\r\nDomain Status: ok\r\nRegistrant: example\r\n"
                     "Sponsoring Registrar: example\r\nName Server: " +
                     NameServersOf(domain)[0] + "\r\nDNSSEC: unsigned\r\n";
        }
    }
    SendAll(client, answer);
    lastAnswer_ = SteadyClock::now().time_since_epoch().count();
}

std::unique_ptr<testing::ScriptedDnsServer> MakeTldServer(const RegistryWorld& world,
                                                          std::string_view suffix) {
    // The apex name is the suffix without its dot, as in "com".
    const std::string apex(suffix.substr(1));
    auto server = std::make_unique<testing::ScriptedDnsServer>(apex);
    server->SetApexNameServers({"a.gtld-servers.example", "b.gtld-servers.example"});
    server->SetLatency(kDnsLeastLatency, kDnsMostLatency);
    for (const WorldDomain& domain : world.Domains()) {
        // Only delegated domains under this suffix get a delegation. Registered and free ones are
        // left out, so DNS cannot tell them apart.
        if (domain.suffix == suffix && domain.truth == Truth::Delegated) {
            const std::string name = domain.name + domain.suffix;
            server->Delegate(name, NameServersOf(name));
        }
    }
    return server;
}

WorldServers::WorldServers(const RegistryWorld& world, int rdapQueriesPerSecond,
                           std::chrono::milliseconds whoisMinInterval)
    : com(MakeTldServer(world, ".com")),
      net(MakeTldServer(world, ".net")),
      org(MakeTldServer(world, ".org")),
      verisignRdap(world, Registry::Verisign, rdapQueriesPerSecond),
      pirRdap(world, Registry::Pir, rdapQueriesPerSecond),
      verisignWhois(world, Registry::Verisign, whoisMinInterval),
      pirWhois(world, Registry::Pir, whoisMinInterval) {}

long WorldServers::DnsQuestions() const {
    // Sums the questions logged by the three TLD servers.
    return static_cast<long>(com->Questions().size() + net->Questions().size() +
                             org->Questions().size());
}

}  // namespace vorquel::bench
