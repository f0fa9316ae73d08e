// WHOIS for a top-level domain the table does not name: IANA is asked for the
// TLD, its "refer:" line names the server, and that server is asked with the
// wording the table knows for it; a server of unknown wording gives unknown.
// IANA is paced on the board every server is paced on. Also the layer's
// pacing: a domain that waited out its time there is "rate limited", and a
// stop ends a query waiting on the resolver at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <tuple>

#include "availability/engine.h"
#include "availability/pacing/pacing_table.h"
#include "availability/whois_layer.h"
#include "availability/whois_pace.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedWhoisReply;
using testing::ScriptedWhoisServer;

// IANA's answer for a TLD, in the shape its server gives.
std::string IanaAnswer(const std::string& tld, const std::string& server) {
    // Upper-cases ASCII letters by hand and leaves every other character as it is, because the
    // domain: and nserver: lines carry the TLD in capitals; for example "io" becomes "IO" and
    // "A0.NIC.IO" is written under it.
    std::string upper;
    for (char c : tld) {
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    std::string text =
        "% IANA WHOIS server\n"
        "% for more information on IANA, visit http://www.iana.org\n"
        "% This query returned 1 object\n\n";
    // An empty server name leaves out the refer: line entirely, which is the shape of a TLD that
    // has no WHOIS server; the whois: line further down is still written, but empty.
    if (!server.empty()) {
        text += "refer:        " + server + "\n\n";
    }
    // The remaining fields surround the refer: line with a full record, so the reader under test
    // has to pick that one line out of many rather than find it alone.
    text += "domain:       " + upper +
            "\n\n"
            "organisation: Example Registry Ltd\n"
            "address:      1 Example Street\n\n"
            "contact:      administrative\n"
            "name:         Registry Administrative Contact\n\n"
            "nserver:      A0.NIC." +
            upper +
            " 192.0.2.1\n\n"
            "whois:        " +
            server +
            "\n\n"
            "status:       ACTIVE\n\n"
            "created:      1997-09-16\n"
            "changed:      2024-01-02\n"
            "source:       IANA\n\n";
    return text;
}

// IANA's reply for a TLD it does not know has no object and no refer: line, and the referral
// reader gives an empty server for it, as the ReadIanaReferral cases expect.
const char* const kNoSuchTld =
    "% IANA WHOIS server\n"
    "% for more information on IANA, visit http://www.iana.org\n"
    "% This query returned 0 objects.\n";

// The table of these tests: the .io server known by name only, so .io goes
// through the referral, and a server with a suffix of its own.
const char* const kTable =
    "[whois.nic.io]\n"
    "free = line: Domain not found.\n"
    "taken = line: Domain Name: {domain}\n"
    "[whois.table.test]\n"
    "suffixes = .tbl\n"
    "free = line: Domain not found.\n"
    "taken = line: Domain Name: {domain}\n"
    "reserved = line: Reserved by Registry\n"
    "invalid = line: Status: invalid\n"
    "unknown = contains: limit exceeded\n";

// Parses the test table into a fresh directory. A parse failure is reported through EXPECT_TRUE
// with the parser's message, but the directory is still returned, so the calling test runs on and
// fails at its own checks.
WhoisDirectory Table() {
    WhoisDirectory d;
    std::string error;
    EXPECT_TRUE(ParseWhoisDirectory(kTable, &d, &error)) << error;
    return d;
}

// Every server name resolves to the loopback port given for it.
WhoisAddressBook::Lookup ResolveTo(std::map<std::string, std::uint16_t> ports) {
    // For a host in the map, the lookup ignores the port it is asked for and hands back exactly
    // one IPv4 loopback address at the mapped port. An unmapped host makes the lookup return
    // false, which is how a name with no server looks to the layer.
    return [ports](const std::string& host, std::uint16_t, std::vector<SocketAddress>* out) {
        auto it = ports.find(host);
        if (it == ports.end()) {
            return false;
        }
        SocketAddress a;
        // The sockaddr_in is value-initialised so its padding is zero before the raw bytes are
        // copied into the generic address; the port and address are put in network byte order.
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(it->second);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&a.address, &in, sizeof in);
        a.length = sizeof in;
        a.family = AF_INET;
        // assign replaces whatever the caller's vector held with this single address.
        out->assign(1, a);
        return true;
    };
}

// Two scripted servers per test. IANA's script is supplied by each test; a single registry answers
// every server name that ResolveTo maps to its port, whether the table or a referral names it.
struct World {
    ScriptedWhoisServer iana;
    ScriptedWhoisServer registry{[](const std::string& query, int) {
        // The registry chooses its answer by the query as received without its line end, so each
        // domain's wording is fixed here. Any other query gets "Domain not found.", which the
        // table's free pattern matches.
        const std::map<std::string, std::string> answers = {
            {"taken.io", "Domain Name: taken.io\r\n"},
            {"taken.tbl", "Domain Name: taken.tbl\r\nRegistry Domain ID: 1\r\n"},
            {"held.tbl", "Reserved by Registry\r\n>>> Last update of WHOIS database <<<\r\n"},
            {"bad.tbl", "Domain: bad.tbl\nStatus: invalid\n"},
            {"busy.tbl", "WHOIS LIMIT EXCEEDED - SEE THE REGISTRY'S SITE FOR DETAILS\r\n"},
            {"odd.tbl", "Server is busy, try again.\r\n"},
        };
        auto it = answers.find(query);
        return ScriptedWhoisReply::Say(it == answers.end() ? "Domain not found.\r\n" : it->second);
    }};

    // Only IANA's script varies between tests; the registry is built by its default member
    // initializer.
    explicit World(ScriptedWhoisServer::Script ianaScript) : iana(std::move(ianaScript)) {}

    // The knobs a test can change. The defaults give a zero interval, the layer's own board and a
    // long IANA timeout, so pacing and timeouts stay out of the way unless a test sets them.
    struct Setup {
        std::string file;
        // Every server at this fixed interval; none: the pace the board learns.
        std::optional<std::chrono::milliseconds> interval = 0ms;
        std::shared_ptr<PacingBoard> pacing;  // null: the layer's own
        std::chrono::milliseconds ianaTimeout = 10s;
    };

    // Retries are set to zero, so every failure shows on the first attempt and the servers'
    // connection counts stay exact. whois.nic.zz resolves to the registry, but the table has no
    // wording for it, which drives the "no known wording" case.
    std::unique_ptr<WhoisLayer> Layer(Setup setup) {
        WhoisTuning tuning;
        tuning.interval = setup.interval;
        tuning.retries = 0;
        tuning.resolve = ResolveTo({{"whois.iana.org", iana.Port()},
                                    {"whois.nic.io", registry.Port()},
                                    {"whois.nic.zz", registry.Port()},
                                    {"whois.table.test", registry.Port()}});
        // Passes the referral file path (empty from the shorter overload) and the per-query
        // timeout used for IANA.
        WhoisReferralOptions referral;
        referral.file = std::move(setup.file);
        referral.queryTimeout = setup.ianaTimeout;
        return std::make_unique<WhoisLayer>(Table(), tuning, referral, std::move(setup.pacing));
    }
    // Shorthand for the default setup with an optional referral file.
    std::unique_ptr<WhoisLayer> Layer(std::string file = {}) {
        Setup setup;
        setup.file = std::move(file);
        return Layer(std::move(setup));
    }
};

// IANA receives the bare TLD as its query. A TLD in the map gets a full record referring to its
// server, where an empty server gives a record without refer:, and any other TLD gets the
// no-such-TLD reply.
ScriptedWhoisServer::Script IanaRefers(std::map<std::string, std::string> servers) {
    return [servers](const std::string& tld, int) {
        auto it = servers.find(tld);
        return ScriptedWhoisReply::Say(it == servers.end() ? kNoSuchTld
                                                           : IanaAnswer(tld, it->second));
    };
}

// The suffix handed to the layer is everything from the first dot, so "abc.com.io" gives
// ".com.io", not ".io". Every check gets a five-second deadline and no stop token.
Evidence Check(WhoisLayer& layer, const std::string& domain) {
    std::string suffix = domain.substr(domain.find('.'));
    return layer.Check(domain, {}, suffix, Clock::now() + 5s, {});
}

// Collects the raw query lines, line ends included, in the order the server recorded them.
std::vector<std::string> Lines(const ScriptedWhoisServer& server) {
    std::vector<std::string> lines;
    for (const auto& q : server.Queries()) {
        lines.push_back(q.raw);
    }
    return lines;
}

// Two domains under .io must cost exactly one IANA query. The referral learned by the first check
// is reused by the second, while the registry gets one query per domain.
TEST(WhoisReferral, IanaIsAskedForTheTldOnceAndTheReferredServerAnswers) {
    World world(IanaRefers({{"io", "whois.nic.io"}}));
    auto layer = world.Layer();
    EXPECT_TRUE(layer->Covers(".io"));

    Evidence free = Check(*layer, "abc.io");
    EXPECT_EQ(free.verdict, Verdict::Free) << ReasonWords(free) << " / " << free.detail;
    EXPECT_EQ(ReasonWords(free), "not found");
    Evidence taken = Check(*layer, "taken.io");
    EXPECT_EQ(taken.verdict, Verdict::Taken) << ReasonWords(taken) << " / " << taken.detail;

    // Waiting for the expected counts first means the recorded lists are complete before they are
    // compared.
    ASSERT_TRUE(world.iana.WaitForQueries(1, 5s));
    ASSERT_TRUE(world.registry.WaitForQueries(2, 5s));
    EXPECT_EQ(Lines(world.iana), std::vector<std::string>{"io\r\n"});
    EXPECT_EQ(Lines(world.registry), (std::vector<std::string>{"abc.io\r\n", "taken.io\r\n"}));
}

// Each case builds a fresh world, so no referral carries over from an earlier case and the
// registry's connection count belongs to that domain alone.
TEST(WhoisReferral, WhatIanaSaysDecidesWhatIsAsked) {
    struct Case {
        const char* what;
        const char* domain;
        Verdict verdict;
        std::string reason;
        int registryQueries;
    };
    // The first three cases never reach the registry. IANA refers zz to a server the table has no
    // wording for, refers nowhois to no server, and does not know nosuchtld. Only .tbl, listed in
    // the table, is queried, once.
    const Case cases[] = {
        {"a server whose wording the table does not know", "abc.zz", Verdict::Unknown,
         "no known wording for whois.nic.zz", 0},
        {"a TLD without a WHOIS server", "abc.nowhois", Verdict::Unknown,
         ReasonWords(Reason::NoWhoisServer), 0},
        {"no such TLD", "abc.nosuchtld", Verdict::Unknown, ReasonWords(Reason::NoWhoisServer), 0},
        {"the table's own suffix needs no referral", "abc.tbl", Verdict::Free, "not found", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world(IanaRefers({{"zz", "whois.nic.zz"}, {"nowhois", ""}}));
        auto layer = world.Layer();
        Evidence e = Check(*layer, c.domain);
        EXPECT_EQ(e.verdict, c.verdict);
        EXPECT_EQ(ReasonWords(e), c.reason) << e.detail;
        EXPECT_EQ(world.registry.Connections(), c.registryQueries);
    }
}

// The few words the page and the command line show come from the kind of
// pattern that decided.
TEST(WhoisLayerReasons, EachKindOfWordingGivesItsReason) {
    // Each registry answer in World is read with the whois.table.test patterns. The invalid and
    // rate-limited reasons are taken from ReasonWords, so the test follows that text, while the
    // other reasons are fixed words. The answer for odd.tbl matches no pattern at all.
    const std::tuple<const char*, Verdict, std::string> cases[] = {
        {"free.tbl", Verdict::Free, "not found"},
        {"taken.tbl", Verdict::Taken, "registered"},
        {"held.tbl", Verdict::Taken, "reserved"},
        {"bad.tbl", Verdict::Unknown, ReasonWords(Reason::InvalidName)},
        {"busy.tbl", Verdict::Unknown, ReasonWords(Reason::RateLimited)},
        {"odd.tbl", Verdict::Unknown, "unreadable answer"},
    };
    // IANA refers nothing here, because every domain is under .tbl and goes straight to the
    // table's server.
    World world(IanaRefers({}));
    auto layer = world.Layer();
    for (const auto& [domain, verdict, reason] : cases) {
        SCOPED_TRACE(domain);
        Evidence e = Check(*layer, domain);
        EXPECT_EQ(e.verdict, verdict);
        EXPECT_EQ(ReasonWords(e), reason) << e.detail;
    }
}

// Covers answers from the suffix alone, without any query. A single-label suffix is covered
// through the referral, a table suffix is covered directly, and a two-label suffix the table lacks
// is not covered.
TEST(WhoisReferral, OnlyTopLevelSuffixesAreReferred) {
    World world(IanaRefers({{"io", "whois.nic.io"}}));
    auto layer = world.Layer();
    EXPECT_TRUE(layer->Covers(".zz"));
    EXPECT_TRUE(layer->Covers(".tbl"));
    // A second-level zone may belong to another registry than its TLD.
    EXPECT_FALSE(layer->Covers(".com.io"));
    // The uncovered suffix yields NoWhoisServer, and IANA's zero connection count shows no
    // referral was tried for it.
    EXPECT_EQ(Check(*layer, "abc.com.io").reason, Reason::NoWhoisServer);
    EXPECT_EQ(world.iana.Connections(), 0);

    // A layer given only a table and tuning, with no referral options, covers just the table's own
    // suffixes.
    WhoisLayer tableOnly(Table(), WhoisTuning{});
    EXPECT_FALSE(tableOnly.Covers(".io"));
    EXPECT_TRUE(tableOnly.Covers(".tbl"));
}

// IANA resets the first connection and refers on the second. Because the second check reaches IANA
// again, the failed referral was not cached, and the check ends Free.
TEST(WhoisReferral, AFailedReferralIsNotKept) {
    World world([](const std::string& tld, int index) {
        return index == 0 ? ScriptedWhoisReply::ResetAfter()
                          : ScriptedWhoisReply::Say(IanaAnswer(tld, "whois.nic.io"));
    });
    auto layer = world.Layer();
    Evidence failed = Check(*layer, "abc.io");
    EXPECT_EQ(failed.verdict, Verdict::Unknown);
    EXPECT_EQ(failed.reason, Reason::ReferralFailed) << failed.detail;
    EXPECT_EQ(Check(*layer, "abc.io").verdict, Verdict::Free);
    EXPECT_EQ(world.iana.Connections(), 2);
}

// IANA's pace as the bundled table gives it, on a board of the engine's kind.
std::shared_ptr<PacingBoard> BundledPacing() {
    // If the bundled pacing table fails to load, the test is marked failed and an empty table is
    // used so the remaining checks still run.
    std::string error;
    std::optional<PacingTable> table = PacingTable::Load(PacingTable::DefaultFile(), &error);
    EXPECT_TRUE(table) << error;
    return std::make_shared<PacingBoard>(table.value_or(PacingTable{}));
}

// The board key for IANA's WHOIS host on port 43, used to find IANA's line in the board's report
// and rate.
const std::string kIanaKey = WhoisPacingKey({std::string(kIanaWhoisHost), 43});

// How IANA is paced: by the bundled table's careful line (one query at a
// time, at most one a second), or at the interval set for every server.
struct IanaPace {
    const char* what;
    std::optional<std::chrono::milliseconds> interval;  // none: the bundled table's line
    std::chrono::milliseconds leastGap;  // between one query's end and the next's start
};

// For the bundled line, only one open query at a time is required, so the least gap is zero. With
// an interval set for every server, the second query must open at least 300ms after the first
// closed.
const IanaPace kIanaPaces[] = {
    {"the bundled table's line for IANA", std::nullopt, 0ms},
    {"an interval set for every server", 300ms, 300ms},
};

// Each paced setup gets a fresh board loaded from the bundled table, so no learned pace leaks
// between cases.
World::Setup PacedBy(const IanaPace& pace) {
    World::Setup setup;
    setup.interval = pace.interval;
    setup.pacing = BundledPacing();
    return setup;
}

// Two checks on separate threads both need a referral. IANA must see them one after the other,
// never two connections open together, and the board must count both as answered.
TEST(WhoisReferralPacing, TwoReferralsAtOnceAskIanaOneAfterTheOtherAtItsPace) {
    for (const IanaPace& pace : kIanaPaces) {
        SCOPED_TRACE(pace.what);
        World world(IanaRefers({{"io", "whois.nic.io"}, {"zz", "whois.nic.zz"}}));
        auto layer = world.Layer(PacedBy(pace));
        auto io = std::async(std::launch::async, [&] { return Check(*layer, "abc.io"); });
        auto zz = std::async(std::launch::async, [&] { return Check(*layer, "abc.zz"); });
        EXPECT_EQ(io.get().verdict, Verdict::Free);
        // abc.zz is referred to a server without wording, so that check ends with NoKnownWording
        // after its IANA query.
        EXPECT_EQ(zz.get().reason, Reason::NoKnownWording);

        ASSERT_TRUE(world.iana.WaitForQueries(2, 5s));
        const std::vector<testing::ReceivedQuery> asked = world.iana.Queries();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(world.iana.MostOpenAtOnce(), 1);
        // The gap between the first query's close and the second's open, taken from the server's
        // own timestamps.
        EXPECT_GE(asked[1].opened - asked[0].closed, pace.leastGap);
        const auto report = layer->Pacing()->Report();
        const auto iana = std::find_if(report.begin(), report.end(),
                                       [](const ServerPace& p) { return p.key == kIanaKey; });
        ASSERT_NE(iana, report.end());
        EXPECT_EQ(iana->answered, 2u);
    }
}

// A referral whose time runs out before IANA's next start is never asked:
// rate limited, not failed, and not kept.
TEST(WhoisReferralPacing, AReferralThatWaitedOutItsTimeAtIanasPaceIsRateLimited) {
    // Both paces hold IANA's next query longer than the second check's 100ms: the bundled line,
    // and a 10s interval. The gap field is not used here.
    const IanaPace slow[] = {
        {"the bundled table's line for IANA", std::nullopt, 0ms},
        {"an interval set for every server", 10s, 0ms},
    };
    for (const IanaPace& pace : slow) {
        SCOPED_TRACE(pace.what);
        World world(IanaRefers({{"io", "whois.nic.io"}, {"zz", "whois.nic.zz"}}));
        auto layer = world.Layer(PacedBy(pace));
        EXPECT_EQ(Check(*layer, "abc.io").verdict, Verdict::Free);
        // The second referral gets only 100ms, so it gives up while waiting at IANA's pace, before
        // connecting. The result is RateLimited, and IANA's connection count stays at one.
        Evidence waited = layer->Check("abc.zz", {}, ".zz", Clock::now() + 100ms, {});
        EXPECT_EQ(waited.reason, Reason::RateLimited) << waited.detail;
        EXPECT_EQ(world.iana.Connections(), 1);
    }
}

// IANA refusing for the pace, as a busy server does (dropping the connection
// or stalling), slows every later referral down; a referral does not.
TEST(WhoisReferralPacing, IanaRefusingCutsItsPace) {
    // cut says whether IANA's rate on the board must drop after this reply.
    struct Case {
        const char* what;
        ScriptedWhoisReply reply;
        bool cut;
    };
    const Case cases[] = {
        {"closes without a word", ScriptedWhoisReply::Say(""), true},
        {"resets the connection", ScriptedWhoisReply::ResetAfter(), true},
        {"stalls past the query's time", ScriptedWhoisReply::Silent(), true},
        {"refers the TLD", ScriptedWhoisReply::Say(IanaAnswer("io", "whois.nic.io")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every IANA query gets the same reply. The 200ms IANA timeout makes the silent case end
        // as a stall well within the five seconds Check allows.
        World world([&c](const std::string&, int) { return c.reply; });
        World::Setup setup = PacedBy(kIanaPaces[0]);
        setup.ianaTimeout = 200ms;
        auto layer = world.Layer(setup);
        // The rate is read before the check and compared only after IANA has recorded its query. A
        // proper referral must leave the rate unchanged.
        const double before = setup.pacing->RateOf(kIanaKey);
        Check(*layer, "abc.io");
        ASSERT_TRUE(world.iana.WaitForQueries(1, 5s));
        if (c.cut) {
            EXPECT_LT(setup.pacing->RateOf(kIanaKey), before);
        } else {
            EXPECT_EQ(setup.pacing->RateOf(kIanaKey), before);
        }
    }
}

// Each test uses a folder under the system temporary directory named by process id. It is removed
// both before and after the test, so a leftover file cannot supply a referral.
class ReferralFile : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::remove_all(root_); }
    void TearDown() override { std::filesystem::remove_all(root_); }
    const std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                        ("whois-referral-test." + std::to_string(getpid()));
    const std::filesystem::path folder_ = root_ / "vorquel";
    const std::string file_ = (folder_ / kWhoisReferralsFileName).string();
};

// The first layer asks IANA and writes the referral file. A second layer reading that file needs
// no IANA query. An entry stamped eight days back counts as too old, so IANA is asked again.
TEST_F(ReferralFile, AReferralIsKeptAWeekForTheNextRuns) {
    World world(IanaRefers({{"io", "whois.nic.io"}}));
    EXPECT_EQ(Check(*world.Layer(file_), "abc.io").verdict, Verdict::Free);
    ASSERT_TRUE(std::filesystem::exists(file_));
    // The folder the layer creates must be accessible by its owner only, with mode 0700.
    struct stat folder {};
    ASSERT_EQ(stat(folder_.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // The next run reads the file and asks IANA nothing.
    EXPECT_EQ(Check(*world.Layer(file_), "def.io").verdict, Verdict::Free);
    EXPECT_EQ(world.iana.Connections(), 1);

    // Eight days later the referral is asked again.
    auto eightDaysAgo = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() - std::chrono::hours(24 * 8)).time_since_epoch());
    // An entry is the TLD, the server and Unix seconds, separated by tabs on one line. Truncating
    // the file replaces the stored entry with the back-dated one.
    std::ofstream(file_, std::ios::trunc) << "io\twhois.nic.io\t" << eightDaysAgo.count() << "\n";
    EXPECT_EQ(Check(*world.Layer(file_), "ghi.io").verdict, Verdict::Free);
    EXPECT_EQ(world.iana.Connections(), 2);
}

// The expected value is the refer: host in lower case. It is an empty string when the line is
// absent or empty, and nullopt when the value is not a plain host name: inner spaces, an empty
// label or a port are refused.
TEST(ReadIanaReferral, ReadsTheReferLine) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {IanaAnswer("io", "whois.nic.io"), "whois.nic.io"},
        {IanaAnswer("mt", ""), ""},
        {kNoSuchTld, ""},
        {"refer:        WHOIS.NIC.IO\r\n", "whois.nic.io"},
        {"refer:\r\n\r\ndomain:       MT\r\n", ""},
        {"refer:        whois nic io\n", std::nullopt},
        {"refer:        whois..nic.io\n", std::nullopt},
        {"refer:        whois.nic.io:4343\n", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(ReadIanaReferral(answer), expected);
    }
}

// The pacing holds a second query for the server's interval; a domain whose
// time runs out there was never asked, and says so.
TEST(WhoisLayerPacing, ADomainThatWaitedOutItsTimeAtThePaceIsRateLimited) {
    // A layer without referral and with 10s between queries to one server. The second check has
    // only 150ms, cannot wait out the interval and is never sent, which the single registry
    // connection shows.
    World world(IanaRefers({}));
    WhoisTuning tuning;
    tuning.interval = 10s;
    tuning.resolve = ResolveTo({{"whois.table.test", world.registry.Port()}});
    WhoisLayer layer(Table(), tuning);
    EXPECT_EQ(layer.Check("abc.tbl", {}, ".tbl", Clock::now() + 5s, {}).verdict, Verdict::Free);
    Evidence waited = layer.Check("def.tbl", {}, ".tbl", Clock::now() + 150ms, {});
    EXPECT_EQ(waited.verdict, Verdict::Unknown);
    EXPECT_EQ(waited.reason, Reason::RateLimited);
    EXPECT_EQ(world.registry.Connections(), 1);
}

// The resolver blocks until it is released, so Check can return in time only because of the stop.
// The resolver is released at the end so its thread can finish.
TEST(WhoisLayerStop, AStopEndsAQueryWaitingOnTheResolverWithin100ms) {
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool release = false;
    };
    // Held is shared so that the resolver lambda, which is still blocked after Check returns,
    // keeps the state alive.
    auto held = std::make_shared<Held>();
    WhoisTuning tuning;
    tuning.resolve = [held](const std::string&, std::uint16_t, std::vector<SocketAddress>*) {
        std::unique_lock lock(held->mutex);
        held->inside = true;
        held->changed.notify_all();
        // The resolver waits without a timeout until released, then returns false as a failed
        // lookup.
        held->changed.wait(lock, [&] { return held->release; });
        return false;
    };
    WhoisLayer layer(Table(), tuning);
    std::stop_source stop;
    auto evidence = std::async(std::launch::async, [&] {
        return layer.Check("abc.tbl", {}, ".tbl", Clock::now() + 30s, stop.get_token());
    });
    {
        std::unique_lock lock(held->mutex);
        // The stop is requested only once the resolver is inside, so the test measures ending a
        // query already waiting on it.
        ASSERT_TRUE(held->changed.wait_for(lock, 5s, [&] { return held->inside; }));
    }
    auto stoppedAt = Clock::now();
    stop.request_stop();
    EXPECT_EQ(evidence.get().verdict, Verdict::Unknown);
    // Timed from the stop request, not from the start of the check.
    EXPECT_LT(Clock::now() - stoppedAt, 100ms);
    {
        // The release comes after the assertions so the blocked resolver can return and its thread
        // can end.
        std::lock_guard lock(held->mutex);
        held->release = true;
    }
    held->changed.notify_all();
}

}  // namespace
}  // namespace vorquel::availability
