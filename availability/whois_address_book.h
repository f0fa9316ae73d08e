// The addresses of WHOIS servers, each name resolved once and kept a few
// minutes, so that a query does not wait on the resolver every time and a
// stop is seen at once even while a name is being resolved.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace vorquel::availability {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

enum class Resolution {
    Resolved,  // *addresses holds at least one address
    Failed,    // the name does not resolve (or the resolver failed)
    TimedOut,  // the deadline came first
    Stopped,   // stop was requested first
};

class WhoisAddressBook {
  public:
    using Clock = std::chrono::steady_clock;
    // A blocking lookup of host for TCP to port: true with the addresses in
    // order of preference, or false.
    using Lookup = std::function<bool(const std::string& host, std::uint16_t port,
                                      std::vector<SocketAddress>* addresses)>;

    // getaddrinfo tells no time to live, so every name is kept for keep.
    static constexpr std::chrono::minutes kDefaultKeep{5};

    explicit WhoisAddressBook(std::chrono::milliseconds keep = kDefaultKeep,
                              Lookup lookup = SystemLookup);
    ~WhoisAddressBook();
    WhoisAddressBook(const WhoisAddressBook&) = delete;
    WhoisAddressBook& operator=(const WhoisAddressBook&) = delete;

    // A numeric address is read at once. A name is looked up on a helper
    // thread, once for every caller asking meanwhile; the caller waits for it
    // until the deadline or a stop, whichever comes first, and a lookup left
    // behind still fills the book for the next caller. A failed lookup is not
    // kept: the next query tries again.
    Resolution Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                       const std::stop_token& stop, std::vector<SocketAddress>* addresses);

    // The C library's resolver (getaddrinfo).
    static bool SystemLookup(const std::string& host, std::uint16_t port,
                             std::vector<SocketAddress>* addresses);

    // The book every WHOIS query uses unless it is given its own.
    static WhoisAddressBook& Shared();

  private:
    struct State;
    std::shared_ptr<State> state_;  // shared with lookups still running
};

}  // namespace vorquel::availability
