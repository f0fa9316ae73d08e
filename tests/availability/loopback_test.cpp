// The loopback decision: parsed addresses, never the look of the text; and
// what a URL's target allows (https anywhere, plain http to loopback only).
#include "availability/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "availability/fetch_target.h"

namespace vorquel::availability {
namespace {

struct HostCase {
    const char* host;
    bool loopback;
};

TEST(IsLoopbackHost, ParsesTheAddressInsteadOfLookingAtItsStart) {
    const HostCase cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.1.2.3", true},
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"localhost", true},
        {"LocalHost.", true},
        {"127.example.net", false},
        {"127.0.0.1.example.net", false},
        {"127.0.0.1:8080", false},  // host text only, no port
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"::2", false},
        {"[::1", false},
        {"::ffff:10.0.0.1", false},
        {"localhost.example.net", false},
        {"mylocalhost", false},
        {"", false},
        {"[]", false},
    };
    for (const HostCase& c : cases) {
        // Streaming the host into the failure message names the row that failed, since every row
        // shares the same EXPECT line.
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
    }
}

// IsLoopbackAddress is given a generic sockaddr pointer and reads the family from it. Only AF_INET
// and AF_INET6 can be loopback, so a zeroed AF_UNIX address and a null pointer both give false.
TEST(IsLoopbackAddress, ReadsEachFamily) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "127.3.4.5", &v4.sin_addr);
    EXPECT_TRUE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v4)));
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    EXPECT_FALSE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v4)));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    EXPECT_TRUE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v6)));
    inet_pton(AF_INET6, "::ffff:127.0.0.1",
              &v6.sin6_addr);  // an IPv4 client on a dual-stack socket
    EXPECT_TRUE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v6)));
    inet_pton(AF_INET6, "::ffff:192.0.2.7", &v6.sin6_addr);
    EXPECT_FALSE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v6)));
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    EXPECT_FALSE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v6)));

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&local)));
    EXPECT_FALSE(IsLoopbackAddress(nullptr));
}

// hostPort is compared only when parsed is true; rows that must not parse leave it empty.
struct UrlCase {
    const char* url;
    bool parsed;
    bool mayFetch;
    const char* hostPort;
};

// A URL with an https scheme is fetchable for any host, a plain http one only when its host is
// loopback, and any other scheme does not parse. hostPort lower-cases the scheme and host and
// drops a port the URL does not name. Text before '@' is user info and text after '#' is a
// fragment, so both of those rows target example.net over plain http and are refused.
TEST(FetchTarget, PlainHttpOnlyToALoopbackHost) {
    const UrlCase cases[] = {
        {"https://rdap.verisign.com/com/v1/", true, true, "rdap.verisign.com"},
        {"HTTPS://RDAP.Example:8443/", true, true, "rdap.example:8443"},
        {"http://127.0.0.1:8080/rdap/", true, true, "127.0.0.1:8080"},
        {"http://[::1]:9/", true, true, "[::1]:9"},
        {"http://localhost/", true, true, "localhost"},
        {"http://127.example.net/", true, false, "127.example.net"},
        {"http://127.0.0.1@example.net/", true, false, "example.net"},
        {"http://example.net/#@127.0.0.1", true, false, "example.net"},
        {"http://10.1.2.3/", true, false, "10.1.2.3"},
        {"ftp://127.0.0.1/", false, false, ""},
        {"rdap.verisign.com/com/v1/", false, false, ""},
        {"", false, false, ""},
    };
    for (const UrlCase& c : cases) {
        const std::optional<FetchTarget> target = ParseFetchTarget(c.url);
        // ASSERT ends the whole test at the first parse mismatch, so later rows go unchecked until
        // it is resolved.
        ASSERT_EQ(target.has_value(), c.parsed) << c.url;
        if (target) {
            EXPECT_EQ(MayFetch(*target), c.mayFetch) << c.url;
            EXPECT_EQ(target->hostPort, c.hostPort) << c.url;
        }
    }
}

}  // namespace
}  // namespace vorquel::availability
