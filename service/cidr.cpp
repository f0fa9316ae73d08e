/*
 * Reads a comma-separated list of addresses or networks into Cidr values, tells whether a socket
 * address falls in any of them, and writes them back as text. Each item is tried as IPv4 and then
 * as IPv6 on the text before the slash; matching compares the whole bytes of the prefix and then
 * masks the one partial byte. Empty text gives no networks, but an empty item inside a list is
 * refused.
 */
#include "service/cidr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vorquel::checkd {
namespace {

bool ParseOne(std::string_view item, Cidr* network) {
    std::size_t slash = item.find('/');
    std::string address(item.substr(0, slash));
    int width = 0;
    if (inet_pton(AF_INET, address.c_str(), network->bytes.data()) == 1) {
        network->family = AF_INET;
        width = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), network->bytes.data()) == 1) {
        network->family = AF_INET6;
        width = 128;
    } else {
        return false;
    }
    // Without a slash the item is one host: every bit of the address must match.
    network->prefix = width;
    if (slash != std::string_view::npos) {
        std::string_view bits = item.substr(slash + 1);
        // At most three digits keeps stoi far inside int range; "/0" is accepted and then matches
        // every address of that family.
        if (bits.empty() || bits.size() > 3 ||
            bits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        int prefix = std::stoi(std::string(bits));
        if (prefix > width) {
            return false;
        }
        network->prefix = prefix;
    }
    return true;
}

bool Matches(const Cidr& network, int family, const std::uint8_t* bytes) {
    if (network.family != family) {
        return false;
    }
    // Prefix 12 gives whole 1 and rest 4: the first byte must be equal, then the top four bits of
    // the second.
    int whole = network.prefix / 8;
    if (std::memcmp(network.bytes.data(), bytes, static_cast<std::size_t>(whole)) != 0) {
        return false;
    }
    int rest = network.prefix % 8;
    if (rest == 0) {
        return true;
    }
    // The shift is done in int and the cast keeps the low byte: rest 4 gives 0xFF0, so the mask is
    // 0xF0.
    auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (network.bytes[static_cast<std::size_t>(whole)] & mask) == (bytes[whole] & mask);
}

}  // namespace

bool ParseCidrList(std::string_view text, std::vector<Cidr>* networks, std::string* error) {
    networks->clear();
    if (text.empty()) {
        return true;
    }
    for (;;) {
        std::size_t comma = text.find(',');
        // A trailing or doubled comma yields an empty item, which ParseOne refuses; on that
        // failure networks still holds the items read before it.
        std::string_view item = text.substr(0, comma);
        Cidr network;
        if (!ParseOne(item, &network)) {
            *error = "'" + std::string(item) + "' is not an address or a network (ADDRESS/BITS)";
            return false;
        }
        networks->push_back(network);
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

bool InAnyNetwork(const std::vector<Cidr>& networks, const sockaddr* address) {
    if (address == nullptr) {
        return false;
    }
    int family = address->sa_family;
    const std::uint8_t* bytes = nullptr;
    if (family == AF_INET) {
        bytes = reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    } else if (family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        bytes = a.s6_addr;
        // An IPv4-mapped address keeps the IPv4 address in its last four bytes, so it is compared
        // against IPv4 networks.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            family = AF_INET;
            bytes += 12;
        }
    } else {
        return false;
    }
    for (const Cidr& network : networks) {
        if (Matches(network, family, bytes)) {
            return true;
        }
    }
    return false;
}

std::string DescribeNetworks(const std::vector<Cidr>& networks) {
    std::string out;
    for (const Cidr& network : networks) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(network.family, network.bytes.data(), text, sizeof text);
        // Prints the stored bytes as written, host bits included, followed by the prefix.
        out += (out.empty() ? "" : ", ") + std::string(text) + "/" + std::to_string(network.prefix);
    }
    return out;
}

}  // namespace vorquel::checkd
