// A DNS server the engine asks, by numeric address and port.
#pragma once

#include <cstdint>
#include <string>

namespace vorquel::availability {

// A DNS server by numeric address: "192.0.2.1", "2001:db8::1".
struct DnsServer {
    std::string address;
    std::uint16_t port = 53;

    friend bool operator==(const DnsServer&, const DnsServer&) = default;
};

}  // namespace vorquel::availability
