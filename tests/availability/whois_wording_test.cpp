// The bundled data file: which server answers each suffix, the query line it
// gets, and how its answers read; the file's syntax errors and the
// --whois-server override.
#include <gtest/gtest.h>

#include "availability/whois_wording.h"
#include "tests/availability/availability_test_helpers.h"

namespace vorquel::availability {
namespace {

using testing::BundledDirectory;

struct ServerCase {
    const char* suffix;
    const char* host;
    int intervalMs;
    const char* queryFor_abc;
};

TEST(WhoisDirectory, BundledFileNamesTheServerIntervalAndQueryOfEverySuffix) {
    const ServerCase cases[] = {
        {".com", "whois.verisign-grs.com", 200, "domain abc.com"},
        {".net", "whois.verisign-grs.com", 200, "domain abc.net"},
        {".org", "whois.pir.org", 200, "abc.org"},
        {".cn", "whois.cnnic.cn", 1000, "abc.cn"},
        {".com.cn", "whois.cnnic.cn", 1000, "abc.com.cn"},
        {".net.cn", "whois.cnnic.cn", 1000, "abc.net.cn"},
        {".org.cn", "whois.cnnic.cn", 1000, "abc.org.cn"},
    };
    EXPECT_EQ(BundledDirectory().bySuffix.size(), std::size(cases));
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.suffix);
        auto it = BundledDirectory().bySuffix.find(c.suffix);
        ASSERT_NE(it, BundledDirectory().bySuffix.end());
        EXPECT_EQ(it->second.endpoint, (WhoisEndpoint{c.host, 43}));
        EXPECT_EQ(it->second.interval.count(), c.intervalMs);
        EXPECT_EQ(QueryLine(it->second, std::string("abc") + c.suffix), c.queryFor_abc);
    }
}

struct AnswerCase {
    const char* what;
    const char* suffix;
    const char* domain;
    const char* unicodeDomain;
    const char* answer;
    Verdict expected;
};

const char* const kVerisignFree =
    "No match for \"ABC.COM\".\r\n"
    ">>> Last update of whois database: 2026-12-13T13:00:00Z <<<\r\n\r\n"
    "NOTICE: The expiration date displayed in this record is the date the\r\n";
const char* const kVerisignRecord =
    "   Domain Name: ABC.COM\r\n"
    "   Registry Domain ID: 1234_DOMAIN_COM-VRSN\r\n"
    "   Creation Date: 1996-01-01T05:00:00Z\r\n";

TEST(ClassifyAnswer, ReadsEachRegistrysAnswersThreeWays) {
    using enum Verdict;
    const AnswerCase cases[] = {
        {"verisign not found, this domain", ".com", "abc.com", "", kVerisignFree, Free},
        {"verisign not found, other case of the name", ".com", "abc.com", "",
         "No match for \"abc.com\".\n", Free},
        {"verisign not found names another domain", ".com", "abc.com", "",
         "No match for \"ABCD.COM\".\r\n", Unknown},
        {"verisign not found inside a sentence", ".com", "abc.com", "",
         "Error: No match for \"ABC.COM\". Try later\r\n", Unknown},
        {"verisign record", ".com", "abc.com", "", kVerisignRecord, Taken},
        {"verisign record of a longer name only", ".com", "abc.com", "",
         "   Domain Name: ABC.COM.EXAMPLE\r\n", Unknown},
        {"verisign .net not found", ".net", "abc.net", "", "No match for \"ABC.NET\".\r\n", Free},
        {"verisign not found to the keyword query", ".com", "abc.com", "",
         "No match for domain \"ABC.COM\".\r\n>>> Last update of whois database: "
         "2026-12-13T13:00:00Z <<<\r\n",
         Free},
        {"verisign keyword not found names another domain", ".com", "abc.com", "",
         "No match for domain \"XABC.COM\".\r\n", Unknown},
        {"verisign database down", ".com", "abc.com", "",
         "*\r\n* Sorry, the Whois database is currently down.\r\n*\r\n"
         "* Please wait a while and try again. Thanks\r\n",
         Unknown},
        {"verisign record, then the registrar's own not found", ".com", "abc.com", "",
         "   Domain Name: ABC.COM\r\n   Domain Status: redemptionPeriod\r\n\r\n"
         "No match for \"ABC.COM\".\r\n",
         Taken},
        {"pir not found", ".org", "abc.org", "",
         "Domain not found.\r\n>>> Last update of WHOIS database: 2026-12-13T13:00:00Z <<<\r\n",
         Free},
        {"pir older not found", ".org", "abc.org", "", "NOT FOUND\n", Free},
        {"pir record", ".org", "abc.org", "", "Domain Name: abc.org\r\nRegistry Domain ID: 1\r\n",
         Taken},
        {"pir older record without the space", ".org", "abc.org", "",
         "Domain ID:D123-LROR\r\nDomain Name:ABC.ORG\r\nCreated On:01-Jan-2000\r\n", Taken},
        {"pir not a valid pattern", ".org", "abc.org", "", "Not a valid domain search pattern",
         Unknown},
        {"pir rate limit", ".org", "abc.org", "",
         "WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n", Unknown},
        {"cnnic not found", ".cn", "abc.cn", "", "No matching record.\r\n", Free},
        {"cnnic not found, lower case", ".cn", "abc.cn", "", "no matching record.\n", Free},
        {"cnnic older not found without the period", ".cn", "abc.cn", "", "no matching record\n",
         Free},
        {"cnnic rate limit", ".cn", "abc.cn", "", "Queried interval is too short.", Unknown},
        {"cnnic reserved for registration", ".cn", "abc.cn", "",
         "the domain you want to register is reserved.\n", Taken},
        {"cnnic record", ".com.cn", "abc.com.cn", "",
         "Domain Name: abc.com.cn\r\nROID: 20030311s10001s00033735-cn\r\n", Taken},
        {"cnnic record of a Chinese name in Unicode", ".cn", "xn--fiq228c.cn", "中文.cn",
         "Domain Name: 中文.cn\r\nROID: 1\r\n", Taken},
        {"cnnic can not be registered online", ".cn", "abc.cn", "",
         "the Domain Name you apply can not be registered online. Please consult your Domain "
         "Name registrar\r\n",
         Taken},
        {"cnnic prohibited", ".net.cn", "abc.net.cn", "", "The domain name is prohibited.\r\n",
         Taken},
        {"cnnic reserved", ".org.cn", "abc.org.cn", "", "abc.org.cn is in the reserved list\r\n",
         Taken},
        {"quota exceeded", ".cn", "abc.cn", "", "Quota exceeded\r\n", Unknown},
        {"too many requests beats not found", ".cn", "abc.cn", "",
         "Too Many Requests\r\nNo matching record.\r\n", Unknown},
        {"record beats not found", ".org", "abc.org", "",
         "Domain Name: abc.org\r\nDomain not found.\r\n", Taken},
        {"empty answer", ".com", "abc.com", "", "", Unknown},
        {"unmatched answer", ".org", "abc.org", "", "Server is busy, try again.\r\n", Unknown},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        const WhoisServer& server = BundledDirectory().bySuffix.at(c.suffix);
        EXPECT_EQ(ClassifyAnswer(server, c.answer, c.domain, c.unicodeDomain), c.expected);
    }
}

TEST(WhoisDirectory, BadFileTextIsRefusedWithItsLineNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"free = line: x\n", "line 1"},
        {"[h]\nsuffixes = .a\nfree = x\n", "line 3"},
        {"[h]\nsuffixes = a\nfree = line: x\n", "line 2"},
        {"[h]\nquery = whois abc\n", "line 2"},
        {"[h]\ninterval-ms = soon\n", "line 2"},
        {"[h]\ncolour = red\n", "line 2"},
        {"[h\n", "line 1"},
        {"[h]\nsuffixes = .a\n", "no free pattern"},
        {"[h]\nsuffixes = .a\nfree = line: x\n[g]\nsuffixes = .a\nfree = line: y\n", "twice"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        WhoisDirectory d;
        std::string error;
        EXPECT_FALSE(ParseWhoisDirectory(text, &d, &error));
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
}

TEST(WhoisDirectory, MissingFileIsAnError) {
    WhoisDirectory d;
    std::string error;
    EXPECT_FALSE(LoadWhoisDirectory("/nonexistent/whois-servers.conf", &d, &error));
    EXPECT_NE(error.find("/nonexistent/whois-servers.conf"), std::string::npos);
}

TEST(WhoisDirectory, OverridePointsOneSuffixElsewhereAndKeepsItsPatterns) {
    const std::pair<const char*, WhoisEndpoint> good[] = {
        {".com=127.0.0.1:4343", {"127.0.0.1", 4343}},
        {"COM=whois.example:44", {"whois.example", 44}},
        {".com=localhost", {"localhost", 43}},
        {".com=[::1]:4343", {"::1", 4343}},
        {".com=[::1]", {"::1", 43}},
    };
    for (const auto& [spec, endpoint] : good) {
        SCOPED_TRACE(spec);
        WhoisDirectory d = BundledDirectory();
        std::string error;
        ASSERT_TRUE(OverrideWhoisServer(spec, &d, &error)) << error;
        EXPECT_EQ(d.bySuffix.at(".com").endpoint, endpoint);
        EXPECT_EQ(d.bySuffix.at(".com").query, BundledDirectory().bySuffix.at(".com").query);
        EXPECT_EQ(d.bySuffix.at(".com").free, BundledDirectory().bySuffix.at(".com").free);
        EXPECT_EQ(d.bySuffix.at(".net").endpoint, BundledDirectory().bySuffix.at(".net").endpoint);
    }
    const char* bad[] = {".com",       ".xyz=127.0.0.1", ".com=",           ".com=:43",
                         ".com=host:", ".com=host:0",    ".com=host:70000", ".com=host:4x",
                         ".com=[::1",  ".com=[::1]x"};
    for (const char* spec : bad) {
        SCOPED_TRACE(spec);
        WhoisDirectory d = BundledDirectory();
        std::string error;
        EXPECT_FALSE(OverrideWhoisServer(spec, &d, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vorquel::availability
