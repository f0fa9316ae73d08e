// Networks written as CIDR blocks ("10.0.0.0/8", "fd00::/8", or one address),
// and whether a client's address is in one of them.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::checkd {

struct Cidr {
    int family = AF_INET;                  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};  // the network's address, 4 or 16 bytes used
    int prefix = 32;                       // leading bits that must match
};

// "A[/N],B[/N],..."; false with a message naming the bad item. An empty text
// gives no networks.
bool ParseCidrList(std::string_view text, std::vector<Cidr>* networks, std::string* error);

// An IPv4 client seen through an IPv6 socket (::ffff:a.b.c.d) counts as IPv4.
bool InAnyNetwork(const std::vector<Cidr>& networks, const sockaddr* address);

// For the start-up line: "10.0.0.0/8, fd00::/8".
std::string DescribeNetworks(const std::vector<Cidr>& networks);

}  // namespace vorquel::checkd
