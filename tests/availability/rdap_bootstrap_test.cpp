// The RDAP bootstrap file (RFC 9224): which base URL serves which name.
#include "availability/rdap_bootstrap.h"

#include <gtest/gtest.h>

#include "runtime/data_files.h"

namespace vorquel::availability {
namespace {

// The registry's format, with multi-label entries and a service listing http and https.
constexpr const char* kFile = R"({
  "version": "1.0",
  "publication": "2026-01-01T00:00:00Z",
  "description": "RDAP bootstrap file for Domain Name System registrations",
  "services": [
    [["com", "net"], ["https://rdap.example-registry.test/v1/"]],
    [["cn"], ["https://rdap.cn.test/"]],
    [["com.cn", "Net.CN"], ["http://rdap.sld.test/rdap/", "https://rdap.sld.test/rdap"]],
    [["plain"], ["http://rdap.plain.test/"]],
    [["xn--kpry57d", "XN--FIQS8S"], ["https://rdap.idn.test/"]],
    [["none"], ["ftp://rdap.none.test/"]]
  ]
})";

TEST(RdapBootstrap, LongestEntryThatEndsTheNameDecides) {
    std::string error;
    auto bootstrap = RdapBootstrap::Parse(kFile, &error);
    ASSERT_TRUE(bootstrap) << error;
    // An empty base means no usable http or https URL covers the name.
    struct Case {
        const char* name;
        std::optional<std::string> base;
    } cases[] = {
        {"com", "https://rdap.example-registry.test/v1/"},
        {".NET", "https://rdap.example-registry.test/v1/"},
        {"example.com", "https://rdap.example-registry.test/v1/"},
        {"cn", "https://rdap.cn.test/"},
        {"baidu.cn", "https://rdap.cn.test/"},
        {"com.cn", "https://rdap.sld.test/rdap/"},  // https preferred, its slash added
        {"sina.com.cn", "https://rdap.sld.test/rdap/"},
        {"sina.net.cn", "https://rdap.sld.test/rdap/"},
        {"sina.org.cn", "https://rdap.cn.test/"},
        {"plain", "http://rdap.plain.test/"},
        {"none", std::nullopt},  // no http(s) URL at all
        {"xn--kpry57d", "https://rdap.idn.test/"},
        {"example.xn--kpry57d", "https://rdap.idn.test/"},
        {"example.xn--fiqs8s", "https://rdap.idn.test/"},
        {"xn--kpry57d.com", "https://rdap.example-registry.test/v1/"},
        {"org", std::nullopt},
        {"example.unknown", std::nullopt},
        {"com.org", std::nullopt},
        {"", std::nullopt},
    };
    // The name is streamed on failure so the failing case can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(bootstrap->BaseUrlFor(c.name), c.base) << c.name;
    }
}

// The rejected inputs are empty text, a top-level array, services given as an object, no services
// at all, a service that is not a pair of arrays, and broken JSON; each rejection must also fill
// in error.
TEST(RdapBootstrap, RejectsWhatIsNotABootstrapFile) {
    for (const char* text : {"", "[]", "{\"services\": {}}", "{\"version\": \"1.0\"}",
                             "{\"services\": [[\"com\", \"https://x.test/\"]]}", "{not json"}) {
        std::string error;
        EXPECT_FALSE(RdapBootstrap::Parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(RdapBootstrap, ReadsItsPublicationTime) {
    std::string error;
    auto bootstrap = RdapBootstrap::Parse(kFile, &error);
    ASSERT_TRUE(bootstrap) << error;
    EXPECT_EQ(bootstrap->Publication(), "2026-01-01T00:00:00Z");
    // 2 (com, net) + 1 (cn) + 2 (com.cn, Net.CN) + 1 (plain) + 2 (IDN) = 8; the ftp-only "none"
    // service adds nothing.
    EXPECT_EQ(bootstrap->size(), 8u);  // every entry of a service with an http(s) URL
}

TEST(RdapBootstrap, BundledSnapshotServesWhereTheRegistriesHaveRdap) {
    std::string error;
    // Reads the snapshot that ships with the build, located by FindDataFile.
    auto bootstrap = RdapBootstrap::Load(FindDataFile("rdap-bootstrap.json"), &error);
    ASSERT_TRUE(bootstrap) << error;
    EXPECT_EQ(bootstrap->BaseUrlFor("com"), "https://rdap.verisign.com/com/v1/");
    EXPECT_EQ(bootstrap->BaseUrlFor("net"), "https://rdap.verisign.com/net/v1/");
    EXPECT_EQ(bootstrap->BaseUrlFor("org"), "https://rdap.publicinterestregistry.org/rdap/");
    EXPECT_EQ(bootstrap->BaseUrlFor("ai"), "https://rdap.identitydigital.services/rdap/");
    EXPECT_EQ(bootstrap->BaseUrlFor("dev"), "https://pubapi.registry.google/rdap/");
    EXPECT_FALSE(bootstrap->Publication().empty());
    // The .cn family, .io, .co, .me and .de have no RDAP service: WHOIS answers for them.
    for (const char* suffix : {"cn", "com.cn", "net.cn", "org.cn", "io", "co", "me", "de"}) {
        EXPECT_FALSE(bootstrap->BaseUrlFor(suffix)) << suffix;
    }
}

TEST(RdapBootstrap, MissingFileIsAnError) {
    std::string error;
    // The error message must name the path that failed to load.
    EXPECT_FALSE(RdapBootstrap::Load("/nonexistent/rdap-bootstrap.json", &error));
    EXPECT_NE(error.find("/nonexistent/rdap-bootstrap.json"), std::string::npos);
}

}  // namespace
}  // namespace vorquel::availability
