// The bundled data file: which server answers each suffix, the query line it
// gets, and how its answers read; the file's syntax errors and the
// --whois-server override.
#include <gtest/gtest.h>

#include "availability/whois_wording.h"
#include "tests/availability/availability_test_helpers.h"

namespace vorquel::availability {
namespace {

using testing::BundledDirectory;

// The suffix, the expected host (always on port 43, as the loop checks), the interval in
// milliseconds, and the exact query line for "abc" under that suffix.
struct ServerCase {
    const char* suffix;
    const char* host;
    int intervalMs;
    const char* queryFor_abc;
};

// For each suffix, the bundled file must give the host and port, the interval and the query line,
// and must also list the host by name. Some servers change the line: "abc.com" is sent as "domain
// abc.com", and "abc.jp" gets "/e" appended.
TEST(WhoisDirectory, BundledFileNamesTheServerIntervalAndQueryOfEverySuffix) {
    const ServerCase cases[] = {
        {".com", "whois.verisign-grs.com", 200, "domain abc.com"},
        {".net", "whois.verisign-grs.com", 200, "domain abc.net"},
        {".org", "whois.pir.org", 200, "abc.org"},
        {".cn", "whois.cnnic.cn", 1000, "abc.cn"},
        {".com.cn", "whois.cnnic.cn", 1000, "abc.com.cn"},
        {".net.cn", "whois.cnnic.cn", 1000, "abc.net.cn"},
        {".org.cn", "whois.cnnic.cn", 1000, "abc.org.cn"},
        {".gov.cn", "whois.cnnic.cn", 1000, "abc.gov.cn"},
        {".bj.cn", "whois.cnnic.cn", 1000, "abc.bj.cn"},
        {".xn--fiqs8s", "whois.cnnic.cn", 1000, "abc.xn--fiqs8s"},
        {".io", "whois.nic.io", 1000, "abc.io"},
        {".ac", "whois.nic.ac", 1000, "abc.ac"},
        {".sh", "whois.nic.sh", 1000, "abc.sh"},
        {".co", "whois.nic.co", 1000, "abc.co"},
        {".me", "whois.nic.me", 1000, "abc.me"},
        {".de", "whois.denic.de", 1000, "abc.de"},
        {".eu", "whois.eu", 1000, "abc.eu"},
        {".it", "whois.nic.it", 1000, "abc.it"},
        {".ch", "whois.nic.ch", 1000, "abc.ch"},
        {".li", "whois.nic.ch", 1000, "abc.li"},
        {".jp", "whois.jprs.jp", 1000, "abc.jp/e"},
        {".co.jp", "whois.jprs.jp", 1000, "abc.co.jp/e"},
        {".kr", "whois.kr", 1000, "abc.kr"},
        {".ru", "whois.tcinet.ru", 1000, "abc.ru"},
        {".su", "whois.tcinet.ru", 1000, "abc.su"},
        {".xn--p1ai", "whois.tcinet.ru", 1000, "abc.xn--p1ai"},
        {".se", "whois.iis.se", 1000, "abc.se"},
        {".nu", "whois.iis.nu", 1000, "abc.nu"},
        {".us", "whois.nic.us", 1000, "abc.us"},
        {".nz", "whois.irs.net.nz", 1000, "abc.nz"},
        {".dk", "whois.punktum.dk", 1000, "abc.dk"},
        {".hk", "whois.hkirc.hk", 1000, "abc.hk"},
        {".mo", "whois.monic.mo", 1000, "abc.mo"},
        {".co.uk", "whois.nic.uk", 1000, "abc.co.uk"},
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.suffix);
        auto it = BundledDirectory().bySuffix.find(c.suffix);
        ASSERT_NE(it, BundledDirectory().bySuffix.end());
        EXPECT_EQ(it->second.endpoint, (WhoisEndpoint{c.host, 43}));
        EXPECT_EQ(it->second.interval.count(), c.intervalMs);
        // QueryLine is given the whole domain, not just the label, and returns the line without
        // its line end.
        EXPECT_EQ(QueryLine(it->second, std::string("abc") + c.suffix), c.queryFor_abc);
        EXPECT_TRUE(BundledDirectory().byHost.contains(c.host));
    }
    // Zones of a ccTLD that another registry runs are not sent to the TLD's server.
    for (const char* other : {".edu.cn", ".ac.uk"}) {
        EXPECT_FALSE(BundledDirectory().bySuffix.contains(other)) << other;
    }
    // A server reached only through IANA's referral is known by its name.
    EXPECT_TRUE(BundledDirectory().byHost.contains("whois.dk-hostmaster.dk"));
}

// domain is the ASCII form sent in the query. unicodeDomain, when not empty, is the Unicode form
// that a record may show instead, as in the Chinese-name case.
struct AnswerCase {
    const char* what;
    const char* suffix;
    const char* domain;
    const char* unicodeDomain;
    const char* answer;
    Verdict expected;
};

// A not-found answer followed by more text, showing that the lines after it do not stop the match.
const char* const kVerisignFree =
    "No match for \"ABC.COM\".\r\n"
    ">>> Last update of whois database: 2026-12-13T13:00:00Z <<<\r\n\r\n"
    "NOTICE: The expiration date displayed in this record is the date the\r\n";
// A record whose Domain Name line is indented and in capitals, unlike the query.
const char* const kVerisignRecord =
    "   Domain Name: ABC.COM\r\n"
    "   Registry Domain ID: 1234_DOMAIN_COM-VRSN\r\n"
    "   Creation Date: 1996-01-01T05:00:00Z\r\n";

// The cases hold the rules the bundled patterns keep. A not-found must name this exact domain and
// stand alone on its line. A record of the domain outranks a not-found in the same answer. A
// rate-limit or error wording outranks a not-found. An empty or unmatched answer is Unknown.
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
        // at throws for a suffix missing from the bundled file, which fails the test instead of
        // reading a default server.
        const WhoisServer& server = BundledDirectory().bySuffix.at(c.suffix);
        EXPECT_EQ(ClassifyAnswer(server, c.answer, c.domain, c.unicodeDomain), c.expected);
    }
}

// The registries without RDAP, each with answers in their real shape: the
// not-found, the record, and where the registry has them, its reserved and
// rate-limit wordings. "decidedBy" is the start of the pattern that decided.
struct WordingCase {
    // An empty decidedBy means that no pattern matched at all.
    const char* what;
    const char* domain;
    const char* answer;
    Verdict expected;
    const char* decidedBy;
};

TEST(ClassifyAnswer, ReadsTheWordingsOfTheRegistriesWithoutRdap) {
    using enum Verdict;
    const WordingCase cases[] = {
        {"io not found", "abc.io",
         "Domain not found.\r\n>>> Last update of WHOIS database: 2026-12-01T10:00:00Z <<<\r\n",
         Free, "free: "},
        {"io reserved", "abc.io",
         "Reserved by Registry\n>>> Last update of WHOIS database: 2026-12-01T10:00:00Z <<<\n",
         Taken, "reserved: "},
        {"io record", "abc.io", "Domain Name: abc.io\r\nRegistry Domain ID: 5f1e-DONUTS\r\n", Taken,
         "taken: "},
        {"ac older not found", "abc.ac", "NOT FOUND\r\n>>> Last update of WHOIS database\r\n", Free,
         "free: "},
        {"sh available for purchase", "abc.sh", "Domain abc.sh is available for purchase\n", Free,
         "free: "},
        {"sh available names another domain", "abc.sh",
         "Domain abcd.sh is available for purchase\n", Unknown, ""},
        {"ai not found repeats the name", "abc.ai",
         "Domain Name: abc.ai\nDomain Status: No Object Found\n>>> Last update of WHOIS "
         "database: 2026-12-01T10:00:00.000Z <<<\n",
         Free, "free: "},
        {"ai older not found", "abc.ai",
         "Domain abc.ai not registred.\nIf you would like to register this, or any .ai domain\n",
         Free, "free: "},
        {"ai record", "abc.ai",
         "Domain Name: abc.ai\nRegistry Domain ID: 4ad2-IDENTITY\nCreation Date: "
         "2019-02-03T04:05:06Z\nDomain Status: ok\n",
         Taken, "taken: "},
        {"co not found", "abc.co", "No Data Found\r\nURL of the ICANN Whois Inaccuracy\r\n", Free,
         "free: "},
        {"co older not found", "abc.co", "Not found: abc.co\n\n>>>> Whois database was\n", Free,
         "free: "},
        {"co older not found names another domain", "abc.co", "Not found: abcd.co\n", Unknown, ""},
        {"co record", "abc.co", "Domain Name: abc.co\r\nRegistry Domain ID: D1-CO\r\n", Taken,
         "taken: "},
        {"me not found", "abc.me", "NOT FOUND\r\n>>> Last update of WHOIS database\r\n", Free,
         "free: "},
        {"de free", "abc.de", "Domain: abc.de\nStatus: free\n", Free, "free: "},
        {"de registered", "abc.de",
         "Domain: abc.de\nNserver: ns1.example.net\nStatus: connect\nChanged: "
         "2026-01-02T03:04:05+01:00\n",
         Taken, "taken: "},
        {"de registered, name servers failed", "abc.de", "Domain: abc.de\nStatus: failed\n", Taken,
         "taken: "},
        {"de name it would not register", "abc.foo.de", "Domain: abc.foo.de\nStatus: invalid\n",
         Unknown, "invalid: "},
        {"de access limit", "abc.de",
         "% Error: 55000000002 Connection refused; access control limit reached. Please try "
         "again later.\n",
         Unknown, "unknown: "},
        {"eu available", "abc.eu",
         "% The WHOIS service offered by EURid\n\nDomain: abc.eu\nScript: LATIN\n\nStatus: "
         "AVAILABLE\n",
         Free, "free: "},
        {"eu record", "abc.eu",
         "Domain: abc.eu\nScript: LATIN\n\nRegistrant:\n        NOT DISCLOSED!\n\nRegistrar:\n"
         "        Name: Example Registrar\n",
         Taken, "taken: "},
        {"eu held back", "abc.eu", "Domain: abc.eu\nScript: LATIN\n\nStatus: NOT AVAILABLE\n",
         Taken, "reserved: "},
        {"eu name not allowed", "abc.eu", "Domain: abc.eu\n\nStatus: NOT ALLOWED\n", Unknown,
         "invalid: "},
        {"it available, columns aligned", "abc.it",
         "Domain:             abc.it\nStatus:             AVAILABLE\n", Free, "free: "},
        {"it record", "abc.it",
         "Domain:             abc.it\nStatus:             ok\nCreated:            2000-01-01 "
         "00:00:00\n",
         Taken, "taken: "},
        {"it unassignable", "abc.it",
         "Domain:             abc.it\nStatus:             UNASSIGNABLE\n", Taken, "reserved: "},
        {"ch not found", "abc.ch",
         "We do not have an entry in our database matching your query.\n\n", Free, "free: "},
        {"ch record", "abc.li", "Domain name:\nabc.li\n\nRegistrar:\nExample AG\n", Taken,
         "taken: "},
        {"ch limit", "abc.ch", "You have exceeded this limit.\n", Unknown, "unknown: "},
        {"jp not found", "abc.co.jp",
         "[ JPRS database provides information on network administration. Its use is    ]\r\n"
         "\r\nNo match!!\r\n\r\nWith JPRS WHOIS, you can query\r\n",
         Free, "free: "},
        {"jp record", "abc.jp",
         "Domain Information:\n[Domain Name]                   ABC.JP\n\n[Registrant]     "
         "Example\n",
         Taken, "taken: "},
        {"kr not found", "abc.kr",
         "query : abc.kr\n\n# ENGLISH\n\nThe requested domain was not found in the Registry or "
         "Registrar's WHOIS Server.\n",
         Free, "free: "},
        {"kr record, columns aligned", "abc.co.kr",
         "Domain Name                 : abc.co.kr\nRegistrant                  : Example\n", Taken,
         "taken: "},
        {"ru not found", "abc.ru", "No entries found for the selected source(s).\n", Free,
         "free: "},
        {"rf not found", "xn--80aswg.xn--p1ai", "No entries found for the selected source(s).\n",
         Free, "free: "},
        {"ru record", "abc.ru",
         "domain:        ABC.RU\nnserver:       ns1.example.ru.\nstate:         REGISTERED, "
         "DELEGATED, VERIFIED\n",
         Taken, "taken: "},
        {"ru rate limit", "abc.su", "You have exceeded allowed connection rate.\n", Unknown,
         "unknown: "},
        {"se not found", "abc.se", "domain \"abc.se\" not found.\n", Free, "free: "},
        {"nu not found names another domain", "abc.nu", "domain \"abcd.nu\" not found.\n", Unknown,
         ""},
        {"se record", "abc.se",
         "domain:           abc.se\nholder:           ex1234\nstate:"
         "            active\n",
         Taken, "taken: "},
        {"us not found", "abc.us", "No Data Found\r\n>>> Last update of WHOIS database\r\n", Free,
         "free: "},
        {"nz available", "abc.co.nz", "query_status: 220 Available\n", Free, "free: "},
        {"nz active", "abc.nz", "query_status: 200 Active\ndomain_name: abc.nz\n", Taken,
         "taken: "},
        {"dk not found", "abc.dk",
         "# Hello 127.0.0.1. Your session has been logged.\n#\n\nNo entries found for the "
         "selected source.\n",
         Free, "free: "},
        {"dk record", "abc.dk", "Domain:               abc.dk\nDNS:                  abc.dk\n",
         Taken, "taken: "},
        {"hk not found", "abc.com.hk", "The domain has not been registered.\n", Free, "free: "},
        {"hk record", "abc.com.hk", "Domain Name:  ABC.COM.HK\n\nBill-To Contact:\n", Taken,
         "taken: "},
        {"uk not found", "abc.co.uk",
         "\r\n    No match for \"abc.co.uk\".\r\n\r\n    This domain name has not been "
         "registered.\r\n",
         Free, "free: "},
        {"uk record", "abc.co.uk",
         "\r\n    Domain name:\r\n        abc.co.uk\r\n\r\n    Registrar:\r\n", Taken, "taken: "},
        {"cn not found under .zhongguo", "abc.xn--fiqs8s", "No matching record.\r\n", Free,
         "free: "},
        {"cn reserved", "abc.cn", "the domain you want to register is reserved.\n", Taken,
         "reserved: "},
    };
    for (const WordingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An ASSERT failure here returns from the whole test, skipping the cases after it.
        const WhoisServer* server = WhoisServerOfDomain(BundledDirectory(), c.domain);
        ASSERT_NE(server, nullptr);
        std::string matched;
        // The Unicode form is left empty, and matched receives the text of the deciding pattern.
        EXPECT_EQ(ClassifyAnswer(*server, c.answer, c.domain, {}, &matched), c.expected);
        EXPECT_TRUE(matched.starts_with(c.decidedBy)) << matched;
        // Every string starts with "", so this check adds the reverse rule: matched must be empty
        // exactly when no pattern is expected to decide.
        EXPECT_EQ(matched.empty(), std::string_view(c.decidedBy).empty()) << matched;
    }
}

// Each bad text must be refused with an error naming its cause: the line of the bad entry, a
// section without a free pattern, or a suffix or host given twice. Errors found within a line give
// that line's number, counting from 1.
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
        {"[h]\nsuffixes = .a\nfree = line: x\n[h]\nsuffixes = .b\nfree = line: y\n", "twice"},
        {"[h]\nreserved = x\n", "line 2"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        WhoisDirectory d;
        std::string error;
        // Each parse starts from an empty directory, so an entry from one case cannot mask the
        // next.
        EXPECT_FALSE(ParseWhoisDirectory(text, &d, &error));
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
}

TEST(WhoisDirectory, MissingFileIsAnError) {
    WhoisDirectory d;
    std::string error;
    // The error text must contain the path that could not be read.
    EXPECT_FALSE(LoadWhoisDirectory("/nonexistent/whois-servers.conf", &d, &error));
    EXPECT_NE(error.find("/nonexistent/whois-servers.conf"), std::string::npos);
}

// An override changes only the endpoint of one suffix; its query and patterns, and every other
// suffix, stay as bundled. The suffix may omit the dot and differ in case, a host alone gets port
// 43, and an IPv6 address goes in brackets with an optional port.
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
    // Refused specs: no '=', a suffix not in the directory, an empty host, a missing, zero,
    // out-of-range or non-numeric port, an unclosed bracket, and text after the bracket that is
    // not a port.
    const char* bad[] = {".com",       ".zz=127.0.0.1", ".com=",           ".com=:43",
                         ".com=host:", ".com=host:0",   ".com=host:70000", ".com=host:4x",
                         ".com=[::1",  ".com=[::1]x"};
    for (const char* spec : bad) {
        SCOPED_TRACE(spec);
        // A fresh copy for each spec, so one refused override cannot leave changes behind for the
        // next.
        WhoisDirectory d = BundledDirectory();
        std::string error;
        EXPECT_FALSE(OverrideWhoisServer(spec, &d, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace vorquel::availability
