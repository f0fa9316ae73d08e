// Taking URLs apart: host, port and path.
#include "http/url_parts.h"

#include <gtest/gtest.h>

namespace vorquel {
namespace {

struct UrlCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << '"' << c.url << '"';
}

class UrlPartsTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPartsTable, HostPortAndPath) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlPath(c.url), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPartsTable,
    ::testing::Values(
        UrlCase{"http://srv/whois/mcheck.net", "srv", 80, "/whois/mcheck.net"},
        UrlCase{"http://srv:88/a/b?c=1", "srv", 88, "/a/b?c=1"},
        UrlCase{"HTTP://SRV", "SRV", 80, "/"}, UrlCase{"http://srv:81", "srv", 81, "/"},
        UrlCase{"srv/a", "srv", 80, "/a"}, UrlCase{"srv:81/a", "srv", 81, "/a"},
        // A colon after the first "/" belongs to the path.
        UrlCase{"http://srv/a:b", "srv", 80, "/a:b"},
        // The host is found again by its text, here inside "http://".
        UrlCase{"http://t/x", "t", 80, "//t/x"},
        // The port text is read as a number and truncated toward zero.
        UrlCase{"http://srv:81.9/a", "srv", 81, "/a"},
        UrlCase{"http://srv:-3.7/a", "srv", -3, "/a"},
        // A port text that is not a number, or nothing, reads as 0.
        UrlCase{"http://srv:www/a", "srv", 0, "/a"}, UrlCase{"http://srv:/a", "srv", 0, "/a"},
        UrlCase{"http://srv:8x0/a", "srv", 8, "/a"},
        // A port too large for 32 bits saturates instead of wrapping.
        UrlCase{"srv:99999999999", "srv", 2147483647, "/"},
        // An empty host: the path search starts where the host would have been.
        UrlCase{"http:///x", "", 80, "/x"}, UrlCase{"http://", "", 80, "/"},
        UrlCase{"http://:81/x", "", 81, "/x"}, UrlCase{"/x", "", 80, "/x"},
        UrlCase{"", "", 80, "/"},
        // Only "http://" is a scheme; anything else is host text, its colon a port.
        UrlCase{"https://srv/a", "https", 0, "//srv/a"},
        UrlCase{"http:/srv/a", "http", 0, "/srv/a"},
        // An IPv6 address in brackets: its colons are no port.
        UrlCase{"http://[::1]:8043/whois/mcheck.net", "::1", 8043, "/whois/mcheck.net"},
        UrlCase{"http://[::1]/a", "::1", 80, "/a"}, UrlCase{"[::1]:81", "::1", 81, "/"},
        UrlCase{"HTTP://[FE80::1:2]:88/a:b", "FE80::1:2", 88, "/a:b"},
        UrlCase{"http://[::1]x/a", "::1", 80, "/a"},
        // Without its closing bracket the text is read as any other host.
        UrlCase{"http://[::1/a", "[", 0, "/a"}));

TEST(CleanHostText, LeavesPlainHostNamesUnchanged) {
    for (const char* host : {"srv", "www.example-1.com.cn", "A-Z.0-9", ""}) {
        EXPECT_EQ(CleanHostText(host), host);
    }
}

TEST(CleanHostText, TrimsBlanksAndControlBytesAtBothEndsOnly) {
    EXPECT_EQ(CleanHostText(" \tsrv\r\n"), "srv");
    EXPECT_EQ(CleanHostText(std::string("\x7fsrv\0", 5)), "srv");
    EXPECT_EQ(CleanHostText("a b"), "a b");
    EXPECT_EQ(CleanHostText("   "), "");
    // GBK bytes pass unchanged.
    EXPECT_EQ(CleanHostText(" \xD6\xD0\xCE\xC4.cn "), "\xD6\xD0\xCE\xC4.cn");
}

TEST(UrlParts, CleanedHostIsStillFoundForThePath) {
    EXPECT_EQ(UrlHost("http:// srv :81/a"), "srv");
    EXPECT_EQ(UrlPort("http:// srv :81/a"), 81);
    EXPECT_EQ(UrlPath("http:// srv :81/a"), "/a");
}

}  // namespace
}  // namespace vorquel
