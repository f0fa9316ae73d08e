// Where a user points one suffix's queries: SUFFIX=HOST[:PORT] for the DNS and
// WHOIS layers, SUFFIX=URL for RDAP. Checked when the option is read, so a
// typing error stops the program before any registry is asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorquel::availability {

struct EndpointSpec {
    std::string suffix;
    std::string host;        // without the brackets of an IPv6 address
    std::uint16_t port = 0;  // 0: not given
};

// SUFFIX=HOST[:PORT] ("[v6-address]:PORT" for IPv6): a suffix, a host, and a
// port from 1 to 65535 when given. false and why not in *why otherwise.
bool ParseEndpointSpec(std::string_view spec, EndpointSpec* out, std::string* why);

// SUFFIX=URL: https, or plain http to a loopback host only (for tests and
// local mirrors; answers over plain http elsewhere could be forged on the way).
bool CheckUrlSpec(std::string_view spec, std::string* why);

}  // namespace vorquel::availability
