// The HTTP side of the check service, on libmicrohttpd: POST /whois/mcheck.net
// answered from any AvailabilitySource, with limits on body size, idle time,
// the time a request takes to arrive, and connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "availability/engine.h"
#include "protocol/check_form.h"
#include "service/access_rules.h"
#include "service/availability.h"

namespace vorquel::checkd {

// The protocol's path is a string literal, so its data ends in a zero byte.
inline constexpr const char* kCheckPath = protocol::kCheckPath.data();

struct ServerConfig {
    std::string host = "127.0.0.1";  // numeric IPv4 or IPv6 address, or a host name
    std::uint16_t port = 8043;       // 0 picks a free port
    std::size_t maxBodyBytes = 16 * 1024;
    // The JSON API (POST /api/check, /api/check/stream) asks this engine;
    // without one it is not served (404).
    availability::Engine* engine = nullptr;
    // The API's bodies: 10,000 names of a few dozen bytes each fit well.
    std::size_t maxApiBodyBytes = 1024 * 1024;
    // Names each client may ask through the API in a minute.
    std::size_t clientNamesPerMinute = 10'000;
    // Who may use what. loopbackOnly is set by Start from the bound address;
    // off loopback the token must be set.
    AccessConfig access;
    // Connections held at once; more wait in the kernel's queue for a slot.
    unsigned connectionLimit = 256;
    unsigned idleTimeoutSeconds = 30;  // a connection silent this long is closed
    // A request's headers must be in this long after its connection starts
    // waiting for them (on connecting, or after the previous answer), and its
    // body this long after its headers, however steadily it trickles in.
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(5)};
    std::chrono::milliseconds bodyDeadline{std::chrono::seconds(5)};
    // One line per request, without the newline, and diagnostics (at most one
    // a second). Called from several threads.
    std::function<void(const std::string&)> log;
};

// Whether host (as for ServerConfig::host, a name resolved) is a loopback address.
bool ListensOnLoopback(const std::string& host);

class CheckServer {
  public:
    // The source must outlive the server; it is called from several threads.
    CheckServer(AvailabilitySource& source, ServerConfig config);
    ~CheckServer();  // stops the server
    CheckServer(const CheckServer&) = delete;
    CheckServer& operator=(const CheckServer&) = delete;

    // Binds and starts serving on a thread per connection. Gives false with a
    // message when the address cannot be resolved or bound.
    bool Start(std::string* error);
    // The bound address as HOST:PORT ("[::1]:PORT" for IPv6), with the real port.
    std::string Address() const;
    // Waits until every check in progress has been answered (its reply
    // sent, or its connection gone), at most limit; false at the limit.
    bool Drain(std::chrono::milliseconds limit);
    // Closes the listening socket and every connection, waiting for the
    // requests in progress. Safe to call twice.
    void Stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorquel::checkd
