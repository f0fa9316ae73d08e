// The engine against scripted WHOIS servers on loopback, one per registry:
// outcomes, the query lines sent, concurrency and pacing, retries, the batch
// bound, the cache and its file, and internationalized names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "availability/answer_cache.h"
#include "availability/engine.h"
#include "availability/whois_layer.h"
#include "tests/availability/availability_test_helpers.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using testing::BundledDirectory;

using namespace std::chrono_literals;
using vorquel::testing::ClosedPort;
using vorquel::testing::ReceivedQuery;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;
using enum Verdict;
using Suffixes = std::vector<std::string>;

// The bundled directory with the given suffixes sent to "127.0.0.1:PORT" addresses.
WhoisDirectory PointedAt(const std::vector<std::pair<std::string, std::string>>& overrides) {
    // Starts from the bundled directory and sends each listed suffix to its address through the
    // same "suffix=address" form an override takes; a rejected override fails the test but the
    // loop goes on with the rest.
    WhoisDirectory d = BundledDirectory();
    for (const auto& [suffix, address] : overrides) {
        std::string error;
        EXPECT_TRUE(OverrideWhoisServer(suffix + "=" + address, &d, &error)) << error;
    }
    return d;
}

// WHOIS tuning paired with the page's own time limit, which Live turns into each batch's deadline.
struct LiveTuning {
    WhoisTuning whois;
    std::chrono::milliseconds pageTimeout{10s};
};

// Short times, so that failures and bounds show within a second or so.
LiveTuning Quick() {
    // With two retries a query that never gets an answer opens three connections, as the failure
    // test counts. An interval of zero (rather than none) overrides any pace, so the tests that
    // don't time their queries aren't spaced out.
    LiveTuning t;
    t.whois.queryTimeout = 500ms;
    t.whois.retries = 2;
    t.whois.retryBackoff = 20ms;
    t.whois.interval = 0ms;
    return t;
}

// Only the cache and WHOIS layers are set; the cache may be null, as the back-off test passes, to
// decide without one.
EngineLayers Layers(WhoisDirectory directory, WhoisTuning tuning,
                    std::shared_ptr<AnswerCache> cache) {
    EngineLayers layers;
    layers.cache = std::move(cache);
    layers.whois = std::make_shared<WhoisLayer>(std::move(directory), tuning);
    return layers;
}

// An engine deciding from WHOIS and the cache only, one batch per Check.
class Live {
  public:
    // The default argument makes a fresh cache for each Live, so answers carry over only between
    // Checks on one Live or through a shared cache.
    Live(WhoisDirectory directory, LiveTuning tuning,
         std::shared_ptr<AnswerCache> cache = std::make_shared<AnswerCache>())
        : pageTimeout_(tuning.pageTimeout),
          engine_(Layers(std::move(directory), tuning.whois, std::move(cache))) {}

    // One query per suffix, in the suffixes' order; the tests index the verdicts by that position.
    // The deadline is taken when the call starts, so each Check gets its own full pageTimeout.
    std::vector<Decision> Decide(const std::string& utf8Name, const Suffixes& suffixes) {
        std::vector<DomainQuery> queries;
        for (const std::string& s : suffixes) {
            queries.push_back({utf8Name, s});
        }
        Engine::BatchOptions options;
        options.deadline = Clock::now() + pageTimeout_;
        return engine_.Decide(std::move(queries), std::move(options));
    }
    std::vector<Verdict> Check(const std::string& utf8Name, const Suffixes& suffixes) {
        std::vector<Verdict> verdicts;
        for (const Decision& d : Decide(utf8Name, suffixes)) {
            verdicts.push_back(d.evidence.verdict);
        }
        return verdicts;
    }

  private:
    std::chrono::milliseconds pageTimeout_;
    Engine engine_;
};

// The reply is copied into the script, and the query text and connection index are ignored, so
// every connection gets the same answer.
ScriptedWhoisServer::Script Always(ScriptedWhoisReply reply) {
    return [reply](const std::string&, int) { return reply; };
}

// Sorted, so the check holds whatever order concurrent queries arrived in; each raw line keeps its
// "\r\n".
std::vector<std::string> Lines(const ScriptedWhoisServer& server) {
    std::vector<std::string> lines;
    for (const ReceivedQuery& q : server.Queries()) {
        lines.push_back(q.raw);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(EngineWhois, EachRegistrysAnswersGiveFreeTakenOrUnknown) {
    struct Case {
        const char* what;
        const char* name;
        const char* suffix;
        ScriptedWhoisReply reply;
        Verdict expected;
        const char* queryLine;
    };
    // Verisign's lines carry "domain " and are lowercased ("ABC" is sent as "domain abc.com"). A
    // not-found that names a different domain ("ABCD.COM" when asking abc.com) proves nothing, so
    // it is Unknown, as are a rate-limit notice and an answer matching no known wording.
    const Case cases[] = {
        {"verisign free", "ABC", ".com", ScriptedWhoisReply::Say("No match for \"ABC.COM\".\r\n"),
         Free, "domain abc.com\r\n"},
        {"verisign taken", "abc", ".net",
         ScriptedWhoisReply::Say("   Domain Name: ABC.NET\r\n   Registry Domain ID: 1\r\n"), Taken,
         "domain abc.net\r\n"},
        {"verisign answer about a longer name", "abc", ".com",
         ScriptedWhoisReply::Say("No match for \"ABCD.COM\".\r\n"), Unknown, "domain abc.com\r\n"},
        {"pir free", "abc", ".org", ScriptedWhoisReply::Say("Domain not found.\r\n"), Free,
         "abc.org\r\n"},
        {"pir rate limit", "abc", ".org",
         ScriptedWhoisReply::Say("WHOIS LIMIT EXCEEDED - SEE WWW.PIR.ORG/WHOIS FOR DETAILS\r\n"),
         Unknown, "abc.org\r\n"},
        {"cnnic free", "abc", ".cn", ScriptedWhoisReply::Say("No matching record.\r\n"), Free,
         "abc.cn\r\n"},
        {"cnnic reserved", "abc", ".com.cn",
         ScriptedWhoisReply::Say("the Domain Name you apply can not be registered online.\r\n"),
         Taken, "abc.com.cn\r\n"},
        {"cnnic unmatched answer", "abc", ".net.cn", ScriptedWhoisReply::Say("System busy\r\n"),
         Unknown, "abc.net.cn\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server and engine per case, so no answer is served from an earlier case's cache.
        ScriptedWhoisServer server(Always(c.reply));
        Live live(PointedAt({{c.suffix, server.Address()}}), Quick());
        EXPECT_EQ(live.Check(c.name, {c.suffix}), std::vector{c.expected});
        EXPECT_EQ(Lines(server), std::vector<std::string>{c.queryLine});
    }
}

TEST(EngineWhois, ServersThatFailGiveUnknownAfterTwoRetries) {
    struct Case {
        const char* what;
        ScriptedWhoisReply reply;
    };
    const Case cases[] = {
        {"silence", ScriptedWhoisReply::Silent()},
        {"reset", ScriptedWhoisReply::ResetAfter()},
        {"reset after a delay", ScriptedWhoisReply::ResetAfter(30ms)},
        {"close without an answer", ScriptedWhoisReply::Say("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWhoisServer server(Always(c.reply));
        Live live(PointedAt({{".com", server.Address()}}), Quick());
        EXPECT_EQ(live.Check("abc", {".com"}), std::vector{Unknown});
        // Quick() allows two retries, so one first try plus two retries make three connections for
        // each kind of failure.
        EXPECT_EQ(server.Connections(), 3);
    }
    // Nothing listens on this port, so only the verdict can be checked, not a connection count.
    Live refused(PointedAt({{".com", "127.0.0.1:" + std::to_string(ClosedPort())}}), Quick());
    EXPECT_EQ(refused.Check("abc", {".com"}), std::vector{Unknown});
}

TEST(EngineWhois, RetriesBackOffAndAnAnswerEndsThem) {
    // Both failures are the server's own closes, so its clock sees each back-off whole.
    ScriptedWhoisServer server([](const std::string&, int index) {
        if (index == 0) {
            return ScriptedWhoisReply::ResetAfter();
        }
        if (index == 1) {
            // The second failure comes 20 ms after the accept, so that connection's close is still
            // the server's own.
            return ScriptedWhoisReply::ResetAfter(20ms);
        }
        return ScriptedWhoisReply::Say("No match for \"ABC.COM\".\r\n");
    });
    LiveTuning tuning = Quick();
    tuning.whois.retryBackoff = 100ms;
    Live live(PointedAt({{".com", server.Address()}}), tuning);
    EXPECT_EQ(live.Check("abc", {".com"}), std::vector{Free});
    std::vector<ReceivedQuery> q = server.Queries();
    ASSERT_EQ(q.size(), 3u);
    // The back-off doubles: 100 ms after the first failure, 200 ms after the second, each measured
    // from the server's close to its next accept.
    EXPECT_GE(q[1].opened - q[0].closed, 100ms);
    EXPECT_GE(q[2].opened - q[1].closed, 200ms);

    // An answer, even a rate limit, is not retried.
    ScriptedWhoisServer limited(Always(ScriptedWhoisReply::Say("Too many requests\r\n")));
    // Retries are for failures without an answer; a rate-limit answer is decided Unknown at once,
    // on a single connection.
    Live once(PointedAt({{".org", limited.Address()}}), Quick());
    EXPECT_EQ(once.Check("abc", {".org"}), std::vector{Unknown});
    EXPECT_EQ(limited.Connections(), 1);
}

// A back-off between tries holds no worker: with a single worker, another
// server's domain is asked while the first one's server backs off.
TEST(EngineWhois, ABackOffHoldsNoWorker) {
    ScriptedWhoisServer flaky([](const std::string&, int index) {
        return index == 0 ? ScriptedWhoisReply::ResetAfter()
                          : ScriptedWhoisReply::Say("No match for \"ABC.COM\".\r\n");
    });
    ScriptedWhoisServer steady(Always(ScriptedWhoisReply::Say("No match for \"ABC.NET\".\r\n")));
    LiveTuning tuning = Quick();
    tuning.whois.retryBackoff = 1s;
    EngineSettings settings;
    settings.workers = 1;
    // One worker and a one-second back-off: if the back-off held the worker, .net could only be
    // asked after .com's retry.
    Engine engine(Layers(PointedAt({{".com", flaky.Address()}, {".net", steady.Address()}}),
                         tuning.whois, nullptr),
                  settings);
    std::vector<Decision> out = engine.Decide({{"abc", ".com"}, {"abc", ".net"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].evidence.verdict, Free);
    EXPECT_EQ(out[1].evidence.verdict, Free);
    std::vector<ReceivedQuery> com = flaky.Queries();
    std::vector<ReceivedQuery> net = steady.Queries();
    ASSERT_EQ(com.size(), 2u);
    ASSERT_EQ(net.size(), 1u);
    // The .net query was opened while .com was still backing off.
    EXPECT_LT(net[0].opened, com[1].opened) << ".net waited for .com's back-off";
    // Yet the back-off itself was kept in full.
    EXPECT_GE(com[1].opened - com[0].closed, 1s);
}

// Every interval between two connections to one server, from the server's own clock.
void ExpectOneAtATimeSpacedBy(const ScriptedWhoisServer& server, Clock::duration interval) {
    // No two connections open at once, and starts, not ends, spaced by at least the interval.
    EXPECT_EQ(server.MostOpenAtOnce(), 1);
    std::vector<ReceivedQuery> q = server.Queries();
    std::sort(q.begin(), q.end(), [](auto& a, auto& b) { return a.opened < b.opened; });
    for (std::size_t i = 1; i < q.size(); ++i) {
        EXPECT_GE(q[i].opened - q[i - 1].opened, interval)
            << "between queries " << i - 1 << " and " << i;
    }
}

// The first query of each of n servers waits here until all n have arrived
// (bounded): only queries that are in flight at the same time all get through.
class Rendezvous {
  public:
    explicit Rendezvous(int n) : n_(n) {}
    // Called from inside a server's script, so the arriving connection stays unanswered until all
    // n have arrived or five seconds pass.
    void Arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        // Wakes the earlier arrivals, which may now see the count reached.
        changed_.notify_all();
        // A waiter that times out marks the meeting missed even if later arrivals complete the
        // count.
        if (!changed_.wait_for(lock, 5s, [&] { return arrived_ >= n_; })) {
            missed_ = true;
        }
    }
    // True only if all n arrived and none of them gave up waiting.
    bool AllMet() {
        std::lock_guard lock(mutex_);
        return arrived_ >= n_ && !missed_;
    }

  private:
    const int n_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool missed_ = false;
};

TEST(EngineWhois, ServersAreAskedConcurrentlyEachOneQueryAtATimeWithItsInterval) {
    Rendezvous firstQueries(3);
    auto server = [&](std::string text) {
        return std::make_unique<ScriptedWhoisServer>(
            [&firstQueries, text](const std::string&, int index) {
                if (index == 0) {
                    firstQueries.Arrive();
                }
                return ScriptedWhoisReply::Say(text, 50ms);
            });
    };
    // It names no asked domain, so both .com and .net come out Unknown.
    auto verisign = server("No match for \"X\".\r\n");  // matches nothing: unknown
    auto pir = server("Domain not found.\r\n");
    auto cnnic = server("No matching record.\r\n");
    LiveTuning tuning = Quick();
    tuning.whois.queryTimeout = 10s;
    tuning.whois.interval = 100ms;
    // Verisign serves two suffixes and CNNIC four, so per-server pacing covers queries for
    // different suffixes.
    Live live(PointedAt({{".com", verisign->Address()},
                         {".net", verisign->Address()},
                         {".org", pir->Address()},
                         {".cn", cnnic->Address()},
                         {".com.cn", cnnic->Address()},
                         {".net.cn", cnnic->Address()},
                         {".org.cn", cnnic->Address()}}),
              tuning);
    const Suffixes all = {".com", ".net", ".org", ".cn", ".com.cn", ".net.cn", ".org.cn"};
    // Two forms at once, as from two clients of the service.
    std::vector<Verdict> first, second;
    {
        std::jthread a([&] { first = live.Check("abc", all); });
        std::jthread b([&] { second = live.Check("xyz", all); });
    }
    const std::vector<Verdict> expected = {Unknown, Unknown, Free, Free, Free, Free, Free};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    // Two forms of seven suffixes each: Verisign gets 2×2 = 4 queries, PIR 2, CNNIC 2×4 = 8.
    EXPECT_EQ(verisign->Queries().size(), 4u);
    EXPECT_EQ(pir->Queries().size(), 2u);
    EXPECT_EQ(cnnic->Queries().size(), 8u);

    // Across servers: the first query of each was in flight at the same time.
    EXPECT_TRUE(firstQueries.AllMet());
    // Within one server: never two in flight, the interval always held.
    for (const auto* s : {verisign.get(), pir.get(), cnnic.get()}) {
        ExpectOneAtATimeSpacedBy(*s, 100ms);
    }
}

TEST(EngineWhois, DataFileIntervalsHoldWithoutAnOverride) {
    ScriptedWhoisServer verisign(Always(ScriptedWhoisReply::Say("No match for \"ABC.COM\".\r\n")));
    LiveTuning tuning = Quick();
    // With no interval set, the pace comes from the data file rather than from the tuning.
    tuning.whois.interval.reset();  // 200 ms for Verisign, from the data file
    Live live(PointedAt({{".com", verisign.Address()}, {".net", verisign.Address()}}), tuning);
    // .net is Unknown because the reply names ABC.COM, not ABC.NET.
    EXPECT_EQ(live.Check("abc", {".com", ".net"}), (std::vector{Free, Unknown}));
    ASSERT_EQ(verisign.Queries().size(), 2u);
    // The pace spaces the starts on this side; the server's accepts may lie a
    // loopback connect's jitter closer.
    ExpectOneAtATimeSpacedBy(verisign, 200ms - 5ms);
}

TEST(EngineWhois, PageAnswersByItsDeadlineWithWhatIsUndecidedAsUnknown) {
    ScriptedWhoisServer silent(Always(ScriptedWhoisReply::Silent()));
    ScriptedWhoisServer pir(Always(ScriptedWhoisReply::Say("Domain not found.\r\n")));
    ScriptedWhoisServer cnnic(Always(ScriptedWhoisReply::Say("No matching record.\r\n")));
    LiveTuning tuning = Quick();
    tuning.whois.queryTimeout = 30s;  // far past the page's own limit
    tuning.pageTimeout = 1s;
    // CNNIC serves both .cn suffixes, so the second can't start before the one-second page ends;
    // which of the two goes first isn't fixed, hence the counts below rather than positions.
    tuning.whois.interval = 30s;  // only one .cn query can start within the page
    Live live(PointedAt({{".com", silent.Address()},
                         {".org", pir.Address()},
                         {".cn", cnnic.Address()},
                         {".com.cn", cnnic.Address()}}),
              tuning);
    auto start = Clock::now();
    std::vector<Verdict> answers = live.Check("abc", {".com", ".org", ".cn", ".com.cn"});
    // Ten seconds lies well under the 30 s query timeout and interval, so only the page's deadline
    // can have ended the batch.
    EXPECT_LT(Clock::now() - start, 10s);  // the page's limit, not the query's or the interval
    EXPECT_EQ(answers[0], Unknown);
    EXPECT_EQ(answers[1], Free);
    EXPECT_EQ(std::count(answers.begin() + 2, answers.end(), Free), 1);
    EXPECT_EQ(std::count(answers.begin() + 2, answers.end(), Unknown), 1);
    EXPECT_EQ(cnnic.Connections(), 1);
}

// A wall clock for the cache that moves only when told.
struct FakeClock {
    // Atomic so that the test thread can advance it while engine workers read it through the
    // cache.
    std::atomic<std::chrono::system_clock::rep> ticks{
        std::chrono::system_clock::time_point(1'800'000'000s).time_since_epoch().count()};
    // The function holds a pointer to this clock, so the clock must outlive the cache that uses
    // it.
    AnswerCache::WallClock Fn() {
        return [this] {
            return std::chrono::system_clock::time_point(
                std::chrono::system_clock::duration(ticks.load()));
        };
    }
    void Advance(std::chrono::system_clock::duration d) { ticks += d.count(); }
};

TEST(EngineWhois, CachedAnswersAreNotAskedAgainUnknownAlways) {
    ScriptedWhoisServer verisign(Always(ScriptedWhoisReply::Say("No match for \"ABC.COM\".\r\n")));
    ScriptedWhoisServer pir(Always(ScriptedWhoisReply::Say("Domain Name: abc.org\r\n")));
    ScriptedWhoisServer cnnic(Always(ScriptedWhoisReply::Say("Quota exceeded\r\n")));
    FakeClock clock;
    Live live(
        PointedAt(
            {{".com", verisign.Address()}, {".org", pir.Address()}, {".cn", cnnic.Address()}}),
        Quick(), std::make_shared<AnswerCache>(clock.Fn()));
    const Suffixes suffixes = {".com", ".org", ".cn"};
    const std::vector<Verdict> expected = {Free, Taken, Unknown};

    EXPECT_EQ(live.Check("abc", suffixes), expected);
    // The upper-case name is the same domains, so Verisign and PIR aren't asked again; CNNIC's
    // Unknown isn't kept, so it's asked a second time.
    EXPECT_EQ(live.Check("ABC", suffixes), expected);  // the same domains
    EXPECT_EQ(verisign.Connections(), 1);
    EXPECT_EQ(pir.Connections(), 1);
    EXPECT_EQ(cnnic.Connections(), 2);

    // After ten minutes the Free answer is asked again while the Taken one is still served from
    // the cache.
    clock.Advance(10min);  // free has expired, taken has not
    EXPECT_EQ(live.Check("abc", suffixes), expected);
    EXPECT_EQ(verisign.Connections(), 2);
    EXPECT_EQ(pir.Connections(), 1);
}

TEST(EngineWhois, CacheFileServesTheNextProcess) {
    testing::TempCacheFile cacheFile("live_cache");
    const std::string& path = cacheFile.Path();
    const Suffixes suffixes = {".com", ".org"};
    {
        ScriptedWhoisServer verisign(
            Always(ScriptedWhoisReply::Say("No match for \"ABC.COM\".\r\n")));
        ScriptedWhoisServer pir(Always(ScriptedWhoisReply::Say("Domain Name: abc.org\r\n")));
        auto cache = std::make_shared<AnswerCache>();
        std::string error;
        // Persisting before any answer lets the first process's answers reach the file.
        ASSERT_TRUE(cache->Persist(path, &error)) << error;
        Live live(PointedAt({{".com", verisign.Address()}, {".org", pir.Address()}}), Quick(),
                  cache);
        EXPECT_EQ(live.Check("abc", suffixes), (std::vector{Free, Taken}));
    }
    // After the restart the servers would say otherwise, but are not asked.
    ScriptedWhoisServer other(Always(ScriptedWhoisReply::Say("Too many requests\r\n")));
    auto cache = std::make_shared<AnswerCache>();
    std::string error;
    // Persisting to the same path in a fresh cache serves the answers the earlier process left
    // there.
    ASSERT_TRUE(cache->Persist(path, &error)) << error;
    Live live(PointedAt({{".com", other.Address()}, {".org", other.Address()}}), Quick(), cache);
    EXPECT_EQ(live.Check("abc", suffixes), (std::vector{Free, Taken}));
    // The new server would only give a rate-limit notice; zero connections show both verdicts came
    // from the file.
    EXPECT_EQ(other.Connections(), 0);
}

TEST(EngineWhois, ChineseNameIsAskedAsItsALabel) {
    // The script receives the query without its "\r\n", and only the exact A-label of the name
    // under .cn is answered as registered.
    ScriptedWhoisServer cnnic([](const std::string& query, int) {
        return ScriptedWhoisReply::Say(query == "xn--fiq228c.cn" ? "Domain Name: 中文.cn\r\n"
                                                                 : "No matching record.\r\n");
    });
    Live live(PointedAt({{".cn", cnnic.Address()}, {".com.cn", cnnic.Address()}}), Quick());
    EXPECT_EQ(live.Check("中文", {".cn", ".com.cn"}), (std::vector{Taken, Free}));
    EXPECT_EQ(Lines(cnnic),
              (std::vector<std::string>{"xn--fiq228c.cn\r\n", "xn--fiq228c.com.cn\r\n"}));
}

TEST(EngineWhois, NameThatIsNoLabelIsUnknownWithoutAQuery) {
    ScriptedWhoisServer verisign(Always(ScriptedWhoisReply::Say("No match for \"A B.COM\".\r\n")));
    Live live(PointedAt({{".com", verisign.Address()}, {".net", verisign.Address()}}), Quick());
    // An empty name, a space, a dot and a leading hyphen each fail as a label, so every one is
    // Unknown without a connection.
    for (const char* name : {"", "a b", "a.b", "-ab"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(live.Check(name, {".com", ".net"}), (std::vector{Unknown, Unknown}));
    }
    EXPECT_EQ(verisign.Connections(), 0);
}

}  // namespace
}  // namespace vorquel::availability
