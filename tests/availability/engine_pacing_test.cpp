// The engine's registry queues against scripted WHOIS servers on loopback:
// first come first served at one server, a slow server never holding up a
// fast one, the pace kept while workers wait for answers, and a domain
// refused for the pace waiting its turn again.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "availability/engine.h"
#include "availability/pacing/pacing_board.h"
#include "availability/whois_layer.h"
#include "tests/availability/availability_test_helpers.h"
#include "tests/support/scripted_whois_server.h"

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using testing::BundledDirectory;
using vorquel::testing::ReceivedQuery;
using vorquel::testing::ScriptedWhoisReply;
using vorquel::testing::ScriptedWhoisServer;

// CNNIC's and PIR's own wordings, as their servers answer.
constexpr const char* kCnnicNotFound = "No matching record.\r\n";
constexpr const char* kCnnicTooFast = "Queried interval is too short.\r\n";
constexpr const char* kPirNotFound = "Domain not found.\r\n";

std::string PortKey(const ScriptedWhoisServer& server) {
    return PacingKey(PacingProtocol::Whois, server.Address());
}

// A board whose lines are given as the data file would give them.
std::shared_ptr<PacingBoard> Board(const std::string& lines) {
    std::string error;
    std::optional<PacingTable> table = PacingTable::Parse(lines, &error);
    EXPECT_TRUE(table) << error;
    return std::make_shared<PacingBoard>(table.value_or(PacingTable{}));
}

// An engine asking the given servers by WHOIS alone, paced by the board.
std::unique_ptr<Engine> EngineFor(const std::vector<std::pair<std::string, std::string>>& servers,
                                  std::shared_ptr<PacingBoard> board, std::size_t workers) {
    WhoisDirectory directory = BundledDirectory();
    for (const auto& [suffix, address] : servers) {
        std::string error;
        EXPECT_TRUE(OverrideWhoisServer(suffix + "=" + address, &directory, &error)) << error;
    }
    WhoisTuning tuning;
    tuning.queryTimeout = 5s;
    tuning.retries = 0;
    EngineLayers layers;
    layers.whois = std::make_shared<WhoisLayer>(std::move(directory), tuning, std::nullopt, board);
    layers.pacing = board;
    EngineSettings settings;
    settings.workers = workers;
    return std::make_unique<Engine>(std::move(layers), settings);
}

std::vector<ReceivedQuery> InOrderOpened(const ScriptedWhoisServer& server) {
    std::vector<ReceivedQuery> q = server.Queries();
    std::sort(q.begin(), q.end(), [](auto& a, auto& b) { return a.opened < b.opened; });
    return q;
}

TEST(EnginePacing, OneServerIsAskedInTheOrderTheDomainsCame) {
    // The first query takes a while, so every other domain is waiting by its end.
    ScriptedWhoisServer cnnic([](const std::string&, int index) {
        return ScriptedWhoisReply::Say(kCnnicNotFound, index == 0 ? 300ms : 0ms);
    });
    // Twelve domains, sixteen workers, one query at a time: eleven wait at once.
    auto engine =
        EngineFor({{".cn", cnnic.Address()}}, Board(PortKey(cnnic) + " 40 40 40 1\n"), 16);
    std::vector<DomainQuery> queries;
    for (int i = 0; i < 12; ++i) {
        queries.push_back({"name" + std::to_string(10 + i), ".cn"});
    }
    std::vector<Decision> decisions = engine->Decide(queries);
    for (const Decision& d : decisions) {
        EXPECT_EQ(d.evidence.verdict, Verdict::Free) << d.domain << " " << ReasonWords(d.evidence);
    }
    std::vector<ReceivedQuery> asked = InOrderOpened(cnnic);
    ASSERT_EQ(asked.size(), queries.size());
    // Whichever came first, the waiting ones were asked in the order they came.
    for (std::size_t i = 2; i < asked.size(); ++i) {
        EXPECT_LT(asked[i - 1].raw, asked[i].raw) << i;
    }
}

TEST(EnginePacing, ASlowServerNeverHoldsUpAFastOne) {
    ScriptedWhoisServer cnnic(
        [](const std::string&, int) { return ScriptedWhoisReply::Say(kCnnicNotFound); });
    ScriptedWhoisServer pir(
        [](const std::string&, int) { return ScriptedWhoisReply::Say(kPirNotFound); });
    // CNNIC takes a query a second, PIR a hundred; four workers.
    auto engine =
        EngineFor({{".cn", cnnic.Address()}, {".org", pir.Address()}},
                  Board(PortKey(cnnic) + " 1 1 1 1\n" + PortKey(pir) + " 100 100 100 4\n"), 4);
    // The slow server's domains come first and outnumber the workers.
    std::vector<DomainQuery> queries;
    for (int i = 0; i < 10; ++i) {
        queries.push_back({"slow" + std::to_string(i), ".cn"});
    }
    constexpr std::size_t kFast = 30;
    for (std::size_t i = 0; i < kFast; ++i) {
        queries.push_back({"fast" + std::to_string(i), ".org"});
    }
    Engine::Ticket ticket = engine->Submit(queries);
    ASSERT_TRUE(pir.WaitForQueries(kFast, 30s));
    ticket.Stop();

    // On the servers' clocks: every fast query was in before the slow
    // server's third, which its pace puts two seconds after its first.
    std::vector<ReceivedQuery> fast = InOrderOpened(pir);
    std::vector<ReceivedQuery> slow = InOrderOpened(cnnic);
    ASSERT_EQ(fast.size(), kFast);
    ASSERT_GE(slow.size(), 1u);
    const auto before = std::count_if(slow.begin(), slow.end(), [&](const ReceivedQuery& q) {
        return q.opened <= fast.back().opened;
    });
    EXPECT_LE(before, 2) << "the slow server's queries held the fast ones back";
}

TEST(EnginePacing, WorkersHeldBySlowAnswersLeaveThePaceToTheIdleOnes) {
    // Every answer takes longer than the whole list should: each worker that
    // starts a query is held until long after the others must have started.
    ScriptedWhoisServer cnnic(
        [](const std::string&, int) { return ScriptedWhoisReply::Say(kCnnicNotFound, 10s); });
    // Twenty a second, sixteen at once: the ten domains start within half a second.
    auto engine =
        EngineFor({{".cn", cnnic.Address()}}, Board(PortKey(cnnic) + " 20 20 20 16\n"), 16);
    std::vector<DomainQuery> queries;
    for (int i = 0; i < 10; ++i) {
        queries.push_back({"held" + std::to_string(i), ".cn"});
    }
    Engine::Ticket ticket = engine->Submit(queries);
    // Each start is kept by an idle worker, not by one that goes on to wait
    // for its answer; the slow answers come only after the deadline.
    EXPECT_TRUE(cnnic.WaitForReceived(queries.size(), 8s));
    ticket.Stop();
}

TEST(EnginePacing, ARefusalForThePaceCutsTheRateAndTheDomainIsAskedAgain) {
    // CNNIC's own refusal when asked sooner than 300 ms after the last query.
    std::mutex mutex;
    std::optional<Clock::time_point> last;
    int refused = 0;
    ScriptedWhoisServer cnnic([&](const std::string&, int) {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        const bool tooSoon = last && now - *last < 300ms;
        last = now;
        refused += tooSoon;
        return ScriptedWhoisReply::Say(tooSoon ? kCnnicTooFast : kCnnicNotFound);
    });
    // Starts at twenty a second, far faster than the server takes.
    auto board = Board(PortKey(cnnic) + " 20 0.5 100 1\n");
    auto engine = EngineFor({{".cn", cnnic.Address()}}, board, 8);
    std::vector<DomainQuery> queries;
    for (int i = 0; i < 6; ++i) {
        queries.push_back({"name" + std::to_string(i), ".cn"});
    }
    std::vector<Decision> decisions = engine->Decide(queries);
    std::size_t free = 0;
    for (const Decision& d : decisions) {
        free += d.evidence.verdict == Verdict::Free;
        // Never free without the server's not-found.
        EXPECT_NE(d.evidence.verdict, Verdict::Taken) << d.domain;
    }
    std::lock_guard lock(mutex);
    EXPECT_GE(refused, 1);
    EXPECT_LE(board->RateOf(PortKey(cnnic)), 10);
    // Asked again after the refusals: all of them were answered in the end.
    EXPECT_EQ(free, queries.size());
}

}  // namespace
}  // namespace vorquel::availability
