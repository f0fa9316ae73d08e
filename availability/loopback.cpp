#include "availability/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "availability/domain_text.h"

namespace vorquel::availability {
namespace {

bool IsLoopbackV4(const in_addr& address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool IsLoopbackV6(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address)) {
        return true;
    }
    // A dual-stack socket sees an IPv4 peer as ::ffff:a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
        return IsLoopbackV4(v4);
    }
    return false;
}

}  // namespace

bool IsLoopbackHost(std::string_view hostText) {
    if (hostText.size() >= 2 && hostText.front() == '[' && hostText.back() == ']') {
        hostText = hostText.substr(1, hostText.size() - 2);
    }
    if (hostText.empty() || hostText.size() > INET6_ADDRSTRLEN) {
        return false;
    }
    const std::string text(hostText);
    in_addr v4{};
    // inet_pton accepts only four dotted decimal parts, so a short form such as "127.1" falls
    // through to the name test and is refused.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return IsLoopbackV4(v4);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return IsLoopbackV6(v6);
    }
    std::string_view name = hostText;
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    return LowerAscii(name) == "localhost";
}

bool IsLoopbackAddress(const sockaddr* address) {
    if (address == nullptr) {
        return false;
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        // Copying into a typed struct, rather than casting the pointer, avoids misaligned access.
        // The caller's buffer must hold the whole sockaddr_in or sockaddr_in6.
        std::memcpy(&v4, address, sizeof v4);
        return IsLoopbackV4(v4.sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return IsLoopbackV6(v6.sin6_addr);
    }
    return false;
}

}  // namespace vorquel::availability
