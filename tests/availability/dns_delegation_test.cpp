// The DNS layer against a scripted TLD server on loopback. Every DnsDelegation
// here names its servers, or points discovery at a loopback resolver: nothing
// is ever sent past 127.0.0.1.
#include "availability/dns_delegation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/scripted_dns_server.h"

namespace vorquel::availability {
namespace {

using testing::ScriptedDnsServer;
using namespace std::chrono_literals;

constexpr int kTypeNs = 2;

// Maps one suffix to a single loopback server and turns discovery off, so a check can only ask
// that server; the 300ms try timeout keeps the silent cases short. The key is the suffix exactly
// as the test spells it, and the same spelling is later passed to Check.
DnsOptions PointedAt(const std::string& suffix, int port) {
    DnsOptions options;
    options.servers[suffix] = {{"127.0.0.1", static_cast<std::uint16_t>(port)}};
    options.discover = false;
    options.tryTimeout = 300ms;
    return options;
}

// A .com server that delegates google.com as the real zone does, and knows nothing else.
void ScriptCom(ScriptedDnsServer& server) {
    // The zone gets an SOA, and one name is delegated to two name servers with loopback addresses,
    // so a referral for that name carries both server names in its detail.
    server.SetSoa("a.gtld-servers.net", "nstld.verisign-grs.com");
    server.Delegate("google.com", {"ns1.google.com", "ns2.google.com"});
    server.SetAddress("ns1.google.com", "127.0.0.1");
    server.SetAddress("ns2.google.com", "127.0.0.2");
}

// One row of the table below. zone is what the scripted server serves, mode how it answers, domain
// and suffix go to Check unchanged, and verdict, reason and detailPart are what the Evidence must
// show. detailPart only has to appear somewhere in the detail.
struct AnswerCase {
    const char* label;
    const char* zone;
    ScriptedDnsServer::Mode mode;
    const char* domain;
    const char* suffix;
    Verdict verdict;
    const char* reason;
    const char* detailPart;
};

// googletest prints a parameter through this overload. Printing only the label keeps failure
// messages short.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.label;
}

class DnsAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Each case runs against a fresh server on its own port, so questions from one case never show up
// in another.
TEST_P(DnsAnswers, ReadsTheTldServersAnswer) {
    const AnswerCase& c = GetParam();
    ScriptedDnsServer server(c.zone);
    ScriptCom(server);
    // A .cn server holds the com.cn zone cut: asked for a name below it, it refers to com.cn.
    server.Delegate("com.cn", {"a.dns.cn", "b.dns.cn"});
    // This delegation of a second-level name under .cn exists only for the SecondLevelUnderCn row.
    server.Delegate("baidu.cn", {"ns2.baidu.com", "ns3.baidu.com"});
    server.SetMode(c.mode);

    DnsDelegation dns(PointedAt(c.suffix, server.Port()));
    // A 10s deadline, well beyond the 300ms try timeout, and an empty stop token: only the
    // server's answer or the try timeout can end this check.
    Evidence e = dns.Check(c.domain, c.suffix, Clock::now() + 10s, {});

    EXPECT_EQ(e.verdict, c.verdict) << ReasonWords(e) << " / " << e.detail;
    EXPECT_EQ(e.layer, Layer::Dns);
    EXPECT_EQ(ReasonWords(e), c.reason);
    EXPECT_NE(e.detail.find(c.detailPart), std::string::npos) << e.detail;
    // One question, for the domain's NS records, without recursion.
    ASSERT_TRUE(server.WaitForQuestions(1, 5s));
    auto questions = server.Questions();
    ASSERT_GE(questions.size(), 1u);
    // The question must be the domain in lower case. For example, "GooGle.COM" has to reach the
    // server as "google.com".
    std::string asked = c.domain;
    std::transform(asked.begin(), asked.end(), asked.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_EQ(questions[0].name, asked);
    EXPECT_EQ(questions[0].type, kTypeNs);
    EXPECT_FALSE(questions[0].recursionDesired);
}

using Mode = ScriptedDnsServer::Mode;
// The last argument names each instance after its label, so labels must stay unique and use only
// letters, digits and underscores. Of these rows, NXDOMAIN and a referral to the suffix's zone
// both give Unknown, never Free.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnsAnswers,
    ::testing::Values(AnswerCase{"Referral", "com", Mode::Answer, "google.com", "com",
                                 Verdict::Taken, "delegated", "ns1.google.com"},
                      AnswerCase{"ReferralWhateverTheLetterCase", "com", Mode::Answer, "GooGle.COM",
                                 ".com", Verdict::Taken, "delegated", "ns2.google.com"},
                      AnswerCase{"NameErrorProvesNothing", "com", Mode::Answer,
                                 "vorquel-unheard-of-7q.com", "com", Verdict::Unknown, "NXDOMAIN",
                                 "NXDOMAIN"},
                      AnswerCase{"ReferralToTheSuffixNotTheDomain", "cn", Mode::Answer,
                                 "vorquel-7q.com.cn", "com.cn", Verdict::Unknown, "no delegation",
                                 "NOERROR"},
                      AnswerCase{"SecondLevelUnderCn", "cn", Mode::Answer, "baidu.cn", "cn",
                                 Verdict::Taken, "delegated", "ns2.baidu.com"},
                      AnswerCase{"LameServerReferringUpward", "com", Mode::UpwardReferral,
                                 "google.com", "com", Verdict::Unknown, "no delegation", "NOERROR"},
                      AnswerCase{"Refused", "com", Mode::Refuse, "google.com", "com",
                                 Verdict::Unknown, "server error", "REFUSED"},
                      AnswerCase{"ServerFailure", "com", Mode::ServerFailure, "google.com", "com",
                                 Verdict::Unknown, "server error", "SERVFAIL"}),
    [](const auto& info) { return std::string(info.param.label); });

// The trailing dot and the capitals go: "Google.com." reaches the server as "google.com", in
// exactly one question.
TEST(DnsDelegation, AsksForTheDomainItself) {
    ScriptedDnsServer server("com");
    ScriptCom(server);
    DnsDelegation dns(PointedAt("com", server.Port()));
    dns.Check("Google.com.", "com", Clock::now() + 10s, {});
    auto questions = server.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].name, "google.com");
}

// The 5s try timeout is longer than the 400ms deadline, so the elapsed time shows which of the two
// ended the wait.
TEST(DnsDelegation, SilentServerGivesUnknownByTheDeadline) {
    ScriptedDnsServer server("com");
    server.SetMode(Mode::Silent);
    DnsOptions options = PointedAt("com", server.Port());
    options.tryTimeout = 5s;  // the caller's deadline, not the try, ends the wait
    DnsDelegation dns(options);

    auto start = Clock::now();
    Evidence e = dns.Check("google.com", "com", start + 400ms, {});
    auto took = Clock::now() - start;

    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(e), "timed out");
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);  // loose: sanitizer builds under load
    EXPECT_GE(server.Questions().size(), 1u);
}

// With 100ms tries, the 20s deadline is out of reach. Only the round count ends this check: one
// question in each of the two rounds.
TEST(DnsDelegation, SilentServerIsAskedAgainThenGivenUp) {
    ScriptedDnsServer server("com");
    server.SetMode(Mode::Silent);
    DnsOptions options = PointedAt("com", server.Port());
    options.tryTimeout = 100ms;
    options.rounds = 2;
    DnsDelegation dns(options);

    Evidence e = dns.Check("google.com", "com", Clock::now() + 20s, {});

    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(e), "timed out");
    EXPECT_EQ(server.Questions().size(), 2u);  // one per round, then no more
}

// Nothing listens on this port, which must give the unreachable reason and set serverUnreachable,
// not a timeout.
TEST(DnsDelegation, NothingListeningMeansUnreachable) {
    DnsOptions options = PointedAt("com", testing::UnusedLoopbackUdpPort());
    DnsDelegation dns(options);
    Evidence e = dns.Check("google.com", "com", Clock::now() + 10s, {});
    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(e), "servers unreachable");
    EXPECT_TRUE(e.serverUnreachable);
}

// Both the 30s try and the 60s deadline are far off, so only the stop can end this check quickly.
TEST(DnsDelegation, StopEndsAWaitingCheckAtOnce) {
    ScriptedDnsServer server("com");
    server.SetMode(Mode::Silent);
    DnsOptions options = PointedAt("com", server.Port());
    options.tryTimeout = 30s;
    DnsDelegation dns(options);
    std::stop_source stop;

    auto check = std::async(std::launch::async, [&] {
        return dns.Check("google.com", "com", Clock::now() + 60s, stop.get_token());
    });
    // The stop is requested only after the question has arrived, so it ends a wait that is under
    // way rather than preventing the send. The elapsed time is measured from the stop.
    ASSERT_TRUE(server.WaitForQuestions(1, 10s));
    auto stoppedAt = Clock::now();
    stop.request_stop();
    ASSERT_EQ(check.wait_for(10s), std::future_status::ready);
    auto took = Clock::now() - stoppedAt;
    Evidence e = check.get();

    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(e), "stopped");
    EXPECT_LT(took, 1s);  // loose: "at once" under sanitizers and load
}

// A token stopped before Check is called must end the check before anything is sent.
TEST(DnsDelegation, StoppedBeforeTheStartSendsNothing) {
    ScriptedDnsServer server("com");
    DnsDelegation dns(PointedAt("com", server.Port()));
    std::stop_source stop;
    stop.request_stop();
    Evidence e = dns.Check("google.com", "com", Clock::now() + 10s, stop.get_token());
    EXPECT_EQ(ReasonWords(e), "stopped");
    EXPECT_TRUE(server.Questions().empty());
}

// A single DnsDelegation is shared by 16 threads, 12 checks each. wrong counts each answer that
// does not belong to the name asked.
TEST(DnsDelegation, ManyThreadsAtOnceEachGetTheirOwnAnswer) {
    ScriptedDnsServer server("com");
    ScriptCom(server);
    server.Delegate("example.com", {"a.iana-servers.net", "b.iana-servers.net"});
    DnsOptions options = PointedAt("com", server.Port());
    options.tryTimeout = 2s;
    DnsDelegation dns(options);

    constexpr int kThreads = 16;
    constexpr int kChecksEach = 12;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChecksEach; ++i) {
                // (t + i) % 3 rotates each thread through the three names, so every kind of answer
                // is in flight at the same time.
                switch ((t + i) % 3) {
                    case 0:
                        wrong += dns.Check("google.com", "com", Clock::now() + 30s, {}).detail !=
                                 "NS ns1.google.com ns2.google.com";
                        break;
                    case 1:
                        wrong += dns.Check("example.com", "com", Clock::now() + 30s, {}).detail !=
                                 "NS a.iana-servers.net b.iana-servers.net";
                        break;
                    default:
                        // t * 100 + i is unique for i below 12, so no two checks share a name. The
                        // server knows none of these names and answers NXDOMAIN.
                        wrong += dns.Check("free-" + std::to_string(t * 100 + i) + ".com", "com",
                                           Clock::now() + 30s, {})
                                     .reason != Reason::Nxdomain;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Exactly one question for each check: 16 × 12 = 192, with no retries.
    EXPECT_EQ(server.Questions().size(), std::size_t{kThreads * kChecksEach});
}

// The only server configured is for .net, and discovery is off, so .com has nowhere to send a
// question.
TEST(DnsDelegation, WithoutServersAndWithoutDiscoveryNothingIsSent) {
    ScriptedDnsServer server("net");
    DnsOptions options = PointedAt("net", server.Port());  // servers for .net only
    DnsDelegation dns(options);
    Evidence e = dns.Check("google.com", "com", Clock::now() + 10s, {});
    EXPECT_EQ(e.verdict, Verdict::Unknown);
    EXPECT_EQ(ReasonWords(e), "no name servers known");
    EXPECT_TRUE(server.Questions().empty());
}

// Discovery, with the resolver pointed at a loopback server that answers for
// .com both as the resolver and as the TLD server it names.
TEST(DnsDelegation, DiscoversTheTldServersOnceThenAsksThem) {
    // One server plays both roles. As the resolver, it names the .com apex servers and gives one
    // of them the address 127.0.0.1. discoveredPort then points the discovered server at the same
    // port.
    ScriptedDnsServer server("com");
    ScriptCom(server);
    server.SetApexNameServers({"a.gtld-servers.net", "b.gtld-servers.net"});
    server.SetAddress("a.gtld-servers.net", "127.0.0.1");
    DnsOptions options;
    options.resolvers = {{"127.0.0.1", static_cast<std::uint16_t>(server.Port())}};
    options.discoveredPort = static_cast<std::uint16_t>(server.Port());
    options.tryTimeout = 500ms;
    DnsDelegation dns(options);

    Evidence first = dns.Check("google.com", "com", Clock::now() + 20s, {});
    auto afterFirst = server.Questions();
    Evidence second = dns.Check("vorquel-unheard-of-7q.com", "com", Clock::now() + 20s, {});
    auto afterSecond = server.Questions();

    EXPECT_EQ(first.verdict, Verdict::Taken) << ReasonWords(first) << " / " << first.detail;
    EXPECT_EQ(ReasonWords(second), "NXDOMAIN");
    ASSERT_FALSE(afterFirst.empty());
    // Discovery recurses: NS of the suffix, then the servers' addresses.
    EXPECT_EQ(afterFirst.front().name, "com");
    EXPECT_TRUE(afterFirst.front().recursionDesired);
    EXPECT_EQ(afterFirst.back().name, "google.com");
    EXPECT_FALSE(afterFirst.back().recursionDesired);
    // The second check only asks the TLD server.
    ASSERT_EQ(afterSecond.size(), afterFirst.size() + 1);
    EXPECT_EQ(afterSecond.back().name, "vorquel-unheard-of-7q.com");
}

// What asynchronous checks gave, by their index, as they come back.
struct Results {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Evidence>> evidence;

    explicit Results(std::size_t n) : evidence(n) {}
    DnsDelegation::OnEvidence For(std::size_t i) {
        // The callback stores the evidence and notifies under the mutex, so WaitForAll cannot miss
        // a change between testing its condition and waiting.
        return [this, i](Evidence e) {
            std::lock_guard lock(mutex);
            evidence[i] = std::move(e);
            changed.notify_all();
        };
    }
    bool WaitForAll(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::all_of(evidence.begin(), evidence.end(),
                               [](const auto& e) { return e.has_value(); });
        });
    }
};

// One thread hands many lookups over without waiting for any: the server has
// every question before it has answered one. Its answers come back late and
// out of order (each delay drawn on its own), and each reaches its own lookup.
TEST(DnsDelegationStart, OneThreadKeepsManyLookupsInFlight) {
    // Each answer is delayed by a separate draw between 1s and 2s, which makes answers come back
    // out of order.
    ScriptedDnsServer server("com");
    ScriptCom(server);
    server.SetLatency(1000ms, 2000ms);
    DnsOptions options = PointedAt("com", server.Port());
    options.tryTimeout = 5s;
    DnsDelegation dns(options);

    constexpr std::size_t kLookups = 30;
    Results results(kLookups);
    // Indexes 0, 3, …, 27 ask the delegated name, 10 of the 30. The rest ask unique names that get
    // NXDOMAIN.
    auto delegated = [](std::size_t i) { return i % 3 == 0; };
    for (std::size_t i = 0; i < kLookups; ++i) {
        dns.Start(delegated(i) ? "google.com" : "free-" + std::to_string(i) + ".com", "com",
                  Clock::now() + 30s, {}, results.For(i));
    }
    // Less than the least latency: a server or a client that waited for each
    // answer before the next question would have one question by then.
    EXPECT_TRUE(server.WaitForQuestions(kLookups, 900ms));
    ASSERT_TRUE(results.WaitForAll(20s));
    for (std::size_t i = 0; i < kLookups; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results.evidence[i]->reason, delegated(i) ? Reason::Delegated : Reason::Nxdomain)
            << results.evidence[i]->detail;
    }
    // Still 30 questions: a late answer causes no second question.
    EXPECT_EQ(server.Questions().size(), kLookups);
}

// Lookups under way end at their own deadline or at their caller's stop, each
// once, while the server stays silent.
TEST(DnsDelegationStart, LookupsInFlightEndAtTheirDeadlineOrTheirStop) {
    ScriptedDnsServer server("com");
    server.SetMode(Mode::Silent);
    DnsOptions options = PointedAt("com", server.Port());
    options.tryTimeout = 30s;
    DnsDelegation dns(options);

    constexpr std::size_t kLookups = 20;
    Results results(kLookups);
    std::stop_source stop;
    // Even indexes get the shared stop token and a 60s deadline. Odd ones get an empty token and a
    // 300ms deadline. With a 30s try timeout, the even ones can end only through the stop, and the
    // odd ones only through their deadline.
    auto stopped = [](std::size_t i) { return i % 2 == 0; };
    for (std::size_t i = 0; i < kLookups; ++i) {
        dns.Start("google" + std::to_string(i) + ".com", "com",
                  Clock::now() + (stopped(i) ? 60s : 300ms),
                  stopped(i) ? stop.get_token() : std::stop_token{}, results.For(i));
    }
    ASSERT_TRUE(server.WaitForQuestions(kLookups, 10s));
    // The stop is requested only after all 20 questions have arrived, so it ends lookups that are
    // already waiting.
    stop.request_stop();
    ASSERT_TRUE(results.WaitForAll(10s));
    for (std::size_t i = 0; i < kLookups; ++i) {
        SCOPED_TRACE(i);
        // Each slot is filled once. The reason tells which of the two ended each lookup: the stop
        // or its deadline.
        EXPECT_EQ(ReasonWords(*results.evidence[i]), stopped(i) ? "stopped" : "timed out");
    }
}

}  // namespace
}  // namespace vorquel::availability
