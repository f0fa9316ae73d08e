// What a URL the engine fetches from (an RDAP base URL, the bootstrap file's
// address, a redirect's Location) says about how it may be fetched: https to
// any host, plain http only to this machine's loopback, since an answer sent
// in clear elsewhere could be forged on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorquel::availability {

struct FetchTarget {
    bool https = false;
    bool loopback = false;  // the host is a loopback address (loopback.h)
    std::string host;       // lower case, IPv6 in brackets: compares hosts
    std::string hostPort;   // "host" or "host:port": the pacing gate's key
};

// An absolute http or https URL's target; nullopt for anything else.
std::optional<FetchTarget> ParseFetchTarget(std::string_view url);

// https anywhere, plain http to loopback only.
inline bool MayFetch(const FetchTarget& target) {
    return target.https || target.loopback;
}

}  // namespace vorquel::availability
