// The web front's rules on their own: who may use what, the networks of the
// form's clients, each client's budget, and the page's language.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "service/access_rules.h"
#include "service/cidr.h"
#include "service/client_budget.h"
#include "service/web_page.h"

namespace vorquel::checkd {
namespace {

using namespace std::chrono_literals;

// A socket address for a numeric IPv4 or IPv6 address.
struct Address {
    explicit Address(const std::string& text) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
        } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
        } else {
            ADD_FAILURE() << "not an address: " << text;
        }
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr_storage storage{};
};

constexpr const char* kToken = "0123456789abcdef0123";

TEST(AccessRules, DecideEachRequestBeforeAnythingElse) {
    AccessConfig loopback;  // the default: only this machine can connect
    AccessConfig network;
    network.loopbackOnly = false;
    network.token = kToken;
    std::string error;
    ASSERT_TRUE(ParseCidrList("192.168.1.0/24", &network.formClients, &error)) << error;

    struct Case {
        const char* what;
        const AccessConfig& config;
        const char* client;
        Route route;
        const char* method;
        const char* host;
        const char* origin;
        const char* cookie;
        const char* queryToken;
        const char* authorization;
        int status;
        bool setCookie;
    };
    const Case cases[] = {
        {"loopback: the page", loopback, "127.0.0.1", Route::Page, "GET", "127.0.0.1:8043", "", "",
         "", "", 0, false},
        {"loopback: localhost by name", loopback, "::1", Route::Api, "POST", "localhost:8043",
         "http://localhost:8043", "", "", "", 0, false},
        {"loopback: a page of another origin posts", loopback, "127.0.0.1", Route::Api, "POST",
         "127.0.0.1:8043", "http://evil.example", "", "", "", 403, false},
        {"loopback: a foreign name that leads here", loopback, "127.0.0.1", Route::Page, "GET",
         "evil.example:8043", "", "", "", "", 403, false},
        {"loopback: the window's form with any Host", loopback, "127.0.0.1", Route::Form, "POST",
         "checker.lan:8043", "", "", "", "", 0, false},
        {"network: a loopback client needs no token", network, "127.0.0.1", Route::Api, "POST",
         "10.0.0.5:80", "", "", "", "", 0, false},
        {"network: no token", network, "10.0.0.9", Route::Page, "GET", "10.0.0.5:80", "", "", "",
         "", 401, false},
        {"network: the cookie", network, "10.0.0.9", Route::Api, "POST", "10.0.0.5:80",
         "http://10.0.0.5:80", "x=1; vorquel_token=0123456789abcdef0123", "", "", 0, false},
        {"network: a cookie one character short", network, "10.0.0.9", Route::Api, "POST",
         "10.0.0.5:80", "", "vorquel_token=0123456789abcdef012", "", "", 401, false},
        {"network: a bearer token", network, "10.0.0.9", Route::Api, "POST", "10.0.0.5:80", "", "",
         "", "Bearer 0123456789abcdef0123", 0, false},
        {"network: ?token= on the page sets the cookie", network, "10.0.0.9", Route::Page, "GET",
         "10.0.0.5:80", "", "", kToken, "", 0, true},
        {"network: ?token= does not open the API", network, "10.0.0.9", Route::Api, "POST",
         "10.0.0.5:80", "", "", kToken, "", 401, false},
        {"network: the token, but another origin", network, "10.0.0.9", Route::Api, "POST",
         "10.0.0.5:80", "http://10.0.0.6", "vorquel_token=0123456789abcdef0123", "", "", 403,
         false},
        {"network: the form from a named network", network, "192.168.1.77", Route::Form, "POST",
         "10.0.0.5:80", "", "", "", "", 0, false},
        {"network: the form from another network", network, "192.168.2.77", Route::Form, "POST",
         "10.0.0.5:80", "", "", "", "", 403, false},
        {"network: the form from a named network, IPv4 in IPv6", network, "::ffff:192.168.1.3",
         Route::Form, "POST", "", "", "", "", "", 0, false},
        {"network: the token opens no form", network, "10.0.0.9", Route::Form, "POST", "", "",
         "vorquel_token=0123456789abcdef0123", "", "", 403, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Address client(c.client);
        AccessRequest request{client.get(), c.route,  c.method,     c.host,
                              c.origin,     c.cookie, c.queryToken, c.authorization};
        AccessVerdict verdict = JudgeAccess(c.config, request);
        EXPECT_EQ(verdict.status, c.status) << verdict.reason;
        EXPECT_EQ(verdict.setCookie, c.setCookie);
        EXPECT_EQ(verdict.reason.empty(), c.status == 0);
    }
}

TEST(FormClients, NetworksMatchByTheirLeadingBits) {
    std::vector<Cidr> networks;
    std::string error;
    ASSERT_TRUE(ParseCidrList("10.1.0.0/16,192.168.5.7,fd00::/8,172.16.0.0/12", &networks, &error));
    EXPECT_EQ(DescribeNetworks(networks), "10.1.0.0/16, 192.168.5.7/32, fd00::/8, 172.16.0.0/12");
    const std::pair<const char*, bool> clients[] = {
        {"10.1.255.3", true},   {"10.2.0.1", false},   {"192.168.5.7", true},
        {"192.168.5.8", false}, {"fd12::1", true},     {"fe80::1", false},
        {"172.31.9.9", true},   {"172.32.0.1", false}, {"::ffff:10.1.0.9", true},
    };
    for (const auto& [client, in] : clients) {
        EXPECT_EQ(InAnyNetwork(networks, Address(client).get()), in) << client;
    }
    for (const char* bad :
         {"10.0.0.0/33", "10.0.0/8", "fd00::/129", "10.0.0.0/", "x", "10.0.0.0/8,"}) {
        EXPECT_FALSE(ParseCidrList(bad, &networks, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ClientBudget, EachClientHasItsOwnShareRefilledSteadily) {
    ClientBudget budget(60);  // one name a second
    auto t0 = ClientBudget::Clock::time_point{} + 1h;
    EXPECT_EQ(budget.Charge("a", 50, t0), std::nullopt);
    EXPECT_EQ(budget.Charge("b", 60, t0), std::nullopt);        // another client, its own share
    EXPECT_EQ(budget.Charge("a", 20, t0), std::optional(10s));  // 10 names short
    EXPECT_EQ(budget.Charge("a", 20, t0 + 10s), std::nullopt);
    EXPECT_EQ(budget.Charge("a", 1, t0 + 10s), std::optional(1s));
    budget.Refund("a", 5, t0 + 10s);
    EXPECT_EQ(budget.Charge("a", 5, t0 + 10s), std::nullopt);
    // Never more than a minute's share, however long the client was away.
    EXPECT_EQ(budget.Charge("b", 61, t0 + 24h), std::optional(1s));
}

TEST(PageLanguage, ChineseUnlessEnglishRanksHigher) {
    const std::pair<const char*, bool> headers[] = {
        {"", false},
        {"zh-CN,zh;q=0.9,en;q=0.8", false},
        {"en-US,en;q=0.9", true},
        {"en-GB;q=0.5, zh-TW;q=0.6", false},
        {"fr, en;q=0.7", true},
        {"de, fr", false},
        {"EN", true},
        {"zh;q=0.1, en;q=0.2", true},
        {"en;q=0", false},
    };
    for (const auto& [header, english] : headers) {
        EXPECT_EQ(PrefersEnglish(header), english) << header;
    }
    ASSERT_NE(FindWebFile("/", false), nullptr);
    EXPECT_NE(FindWebFile("/", false)->body.find("lang=\"zh-CN\""), std::string_view::npos);
    EXPECT_NE(FindWebFile("/", true)->body.find("lang=\"en\""), std::string_view::npos);
    EXPECT_EQ(FindWebFile("/etc/passwd", false), nullptr);
}

}  // namespace
}  // namespace vorquel::checkd
