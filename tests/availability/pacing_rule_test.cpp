// The pacing rule on a fake clock: how the rate moves with the answers, and
// how fast it finds an allowance it is not told.
#include "availability/pacing/pacing_rule.h"

#include "availability/pacing/pacing_board.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using TimePoint = PacingRule::TimePoint;

// A start of the fake clock far from zero, so "before the last change" means something.
const TimePoint kT0 = TimePoint(1000s);

// Asks as fast as the rule lets, each query answered after `latency` with
// what the answer function says; the fake clock jumps from event to event.
struct Asking {
    Asking(PacingRule& r, std::chrono::milliseconds l, std::function<PacingOutcome(TimePoint)> a)
        : rule(r), latency(l), answer(std::move(a)) {}
    PacingRule& rule;
    std::chrono::milliseconds latency;
    std::function<PacingOutcome(TimePoint sent)> answer;
    TimePoint now = kT0;
    std::vector<TimePoint> starts;

    void For(PacingRule::Clock::duration length) {
        const TimePoint end = now + length;
        std::deque<TimePoint> inFlight;  // start times, answered in order
        while (now < end) {
            std::optional<TimePoint> next = rule.NextStart();
            TimePoint answerAt = inFlight.empty() ? TimePoint::max() : inFlight.front() + latency;
            TimePoint startAt = next ? std::max(*next, now) : TimePoint::max();
            if (answerAt <= startAt) {
                now = std::max(now, answerAt);
                TimePoint sent = inFlight.front();
                inFlight.pop_front();
                PacingOutcome outcome = answer(sent);
                rule.Finish(now, sent, outcome);
                continue;
            }
            now = startAt;
            ASSERT_TRUE(rule.TryStart(now));
            starts.push_back(now);
            inFlight.push_back(now);
        }
        while (!inFlight.empty()) {
            now = std::max(now, inFlight.front() + latency);
            rule.Finish(now, inFlight.front(), answer(inFlight.front()));
            inFlight.pop_front();
        }
    }

    // Starts at or after `from`, per second.
    double RateSince(TimePoint from) const {
        auto n =
            std::count_if(starts.begin(), starts.end(), [&](TimePoint t) { return t >= from; });
        return n / std::chrono::duration<double>(now - from).count();
    }
};

PacingOutcome AlwaysGood(TimePoint) {
    return PacingOutcome::Good;
}

TEST(PacingRule, GoodAnswersRaiseTheRateToItsBoundAndNeverPast) {
    PacingRule rule({2, 0.05, 50, 8});
    Asking run(rule, 100ms, AlwaysGood);
    run.For(30s);
    EXPECT_EQ(rule.Rate(), 50);
    // Never two starts closer than the bound allows.
    for (std::size_t i = 1; i < run.starts.size(); ++i) {
        ASSERT_GE(run.starts[i] - run.starts[i - 1], 20ms - 1us) << i;
    }
}

TEST(PacingRule, InFlightLimitHoldsWhateverTheRate) {
    PacingRule rule({100, 0.05, 100, 3});
    ASSERT_TRUE(rule.TryStart(kT0));
    ASSERT_TRUE(rule.TryStart(kT0 + 10ms));
    ASSERT_TRUE(rule.TryStart(kT0 + 20ms));
    EXPECT_FALSE(rule.NextStart());  // no time helps: a slot must be freed
    EXPECT_FALSE(rule.TryStart(kT0 + 10s));
    rule.Finish(kT0 + 10s, kT0, PacingOutcome::Good);
    EXPECT_TRUE(rule.TryStart(kT0 + 10s));
}

struct CutCase {
    const char* label;
    PacingOutcome outcome;
    std::optional<std::chrono::milliseconds> retryAfter;
    double rateAfter;
    std::chrono::milliseconds nextStartAfter;  // from the answer
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.label;
}

class PacingCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PacingCut, OneAnswerMovesTheRate) {
    const CutCase& c = GetParam();
    PacingRule rule({10, 0.05, 100, 8});
    ASSERT_TRUE(rule.TryStart(kT0));
    rule.Finish(kT0 + 50ms, kT0, c.outcome, c.retryAfter);
    EXPECT_DOUBLE_EQ(rule.Rate(), c.rateAfter);
    ASSERT_TRUE(rule.NextStart());
    EXPECT_EQ(*rule.NextStart() - (kT0 + 50ms), c.nextStartAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacingCut,
    ::testing::Values(
        // One good answer is not yet a window (four at ten a second): nothing moves.
        CutCase{"Good", PacingOutcome::Good, std::nullopt, 10, 50ms},
        CutCase{"TooManyRequests", PacingOutcome::RateLimited, std::nullopt, 5, 200ms},
        // The server said when it answers again: nothing before, and the rate halved too.
        CutCase{"RetryAfter", PacingOutcome::RateLimited, 5000ms, 5, 5000ms},
        // A Retry-After shorter than the new spacing does not speed anything up.
        CutCase{"ShortRetryAfter", PacingOutcome::RateLimited, 100ms, 5, 200ms},
        CutCase{"TimedOut", PacingOutcome::TimedOut, std::nullopt, 5, 200ms},
        CutCase{"Neutral", PacingOutcome::Neutral, std::nullopt, 10, 50ms}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PacingRule, RefusalsOfQueriesAlreadyInFlightCutOnce) {
    PacingRule rule({40, 0.05, 100, 8});
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rule.TryStart(kT0 + i * 25ms));
    }
    for (int i = 0; i < 4; ++i) {
        rule.Finish(kT0 + 200ms + i * 1ms, kT0 + i * 25ms, PacingOutcome::RateLimited);
    }
    EXPECT_DOUBLE_EQ(rule.Rate(), 20);
    // The next refusal of a query sent after the cut cuts again.
    TimePoint next = *rule.NextStart();
    ASSERT_TRUE(rule.TryStart(next));
    rule.Finish(next + 10ms, next, PacingOutcome::RateLimited);
    EXPECT_DOUBLE_EQ(rule.Rate(), 10);
}

TEST(PacingRule, RateNeverFallsUnderItsLeastNorStartsOutsideItsBounds) {
    PacingRule rule({1, 0.5, 10, 1});
    TimePoint t = kT0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rule.TryStart(*rule.NextStart()));
        t = std::max(t, *rule.NextStart());
        rule.Finish(t, t, PacingOutcome::RateLimited);
    }
    EXPECT_DOUBLE_EQ(rule.Rate(), 0.5);
    EXPECT_DOUBLE_EQ(PacingRule({1, 0.5, 10, 1}, 50.0).Rate(), 10);
    EXPECT_DOUBLE_EQ(PacingRule({1, 0.5, 10, 1}, 0.01).Rate(), 0.5);
}

TEST(PacingRule, AFixedPaceLearnsNothingAndCountsFromTheEndOfEachQuery) {
    PacingRule rule({10, 10, 10, 1});
    ASSERT_TRUE(rule.TryStart(kT0));
    rule.Finish(kT0 + 80ms, kT0, PacingOutcome::RateLimited);
    EXPECT_DOUBLE_EQ(rule.Rate(), 10);
    EXPECT_EQ(*rule.NextStart(), kT0 + 180ms);
}

TEST(PacingRule, AKeptRateIsWhereTheRunStarts) {
    PacingRule rule({2, 0.05, 500, 32}, 37.5);
    EXPECT_DOUBLE_EQ(rule.Rate(), 37.5);
    // Known good: the rule holds there instead of doubling past it.
    Asking run(rule, 100ms, AlwaysGood);
    run.For(2s);
    EXPECT_DOUBLE_EQ(rule.Rate(), 37.5);
}

// A server that refuses a query when it already took its allowance in the
// window before it (a second, or one query's share of time when it allows
// less than one a second), as registries with a per-second allowance do.
struct Allowance {
    double perSecond;
    std::deque<TimePoint> taken;
    int refused = 0;
    PacingOutcome operator()(TimePoint sent) {
        const double window = std::max(1.0, 1.0 / perSecond);
        const auto span = std::chrono::duration_cast<PacingRule::Clock::duration>(
            std::chrono::duration<double>(window));
        while (!taken.empty() && taken.front() <= sent - span) {
            taken.pop_front();
        }
        if (taken.size() + 1 > perSecond * window + 1e-9) {
            ++refused;
            return PacingOutcome::RateLimited;
        }
        taken.push_back(sent);
        return PacingOutcome::Good;
    }
};

struct FindCase {
    const char* label;
    double allowance;
    PacingLimits limits;
    std::chrono::seconds run;
};

void PrintTo(const FindCase& c, std::ostream* out) {
    *out << c.label;
}

class PacingFindsAllowance : public ::testing::TestWithParam<FindCase> {};

// From a cold start the rule finds an allowance it is not told, whether far
// above or below where it starts, and wastes little on the way.
TEST_P(PacingFindsAllowance, ReachesMostOfItWithFewRefusals) {
    const FindCase& c = GetParam();
    PacingRule rule(c.limits);
    auto server = std::make_shared<Allowance>(Allowance{c.allowance, {}, 0});
    Asking run(rule, 150ms, [server](TimePoint sent) { return (*server)(sent); });
    run.For(c.run);
    const double reached = run.RateSince(kT0);
    const double refusedShare = static_cast<double>(server->refused) / run.starts.size();
    EXPECT_GE(reached, 0.85 * c.allowance) << "rate now " << rule.Rate();
    EXPECT_LE(reached, c.allowance * 1.0001);
    EXPECT_LE(refusedShare, 0.03) << server->refused << " of " << run.starts.size();
}

INSTANTIATE_TEST_SUITE_P(Cases, PacingFindsAllowance,
                         ::testing::Values(FindCase{"Verisign", 40, {5, 0.05, 500, 32}, 60s},
                                           FindCase{
                                               "TenTimesHigher", 400, {5, 0.05, 500, 128}, 60s},
                                           FindCase{"Pir", 15, {2, 0.05, 500, 32}, 60s},
                                           FindCase{"Cnnic", 2, {1, 0.02, 100, 4}, 120s},
                                           FindCase{"BelowTheStart", 0.5, {2, 0.02, 100, 4}, 600s}),
                         [](const auto& info) { return std::string(info.param.label); });

// The board tells people what each server was asked: answers, refusals for
// the pace and time-outs counted apart, nothing for an unused start.
TEST(PacingBoard, ReportCountsEachServersAnswersByWhatTheySaidOfThePace) {
    PacingBoard board;
    const auto now = PacingBoard::Clock::now();
    const std::pair<const char*, PacingOutcome> finishes[] = {
        {"rdap:a.example", PacingOutcome::Good},
        {"rdap:a.example", PacingOutcome::Good},
        {"rdap:a.example", PacingOutcome::RateLimited},
        {"whois:b.example", PacingOutcome::TimedOut},
        {"whois:b.example", PacingOutcome::Neutral},
    };
    for (const auto& [key, outcome] : finishes) {
        board.Finish(key, now, outcome);
    }
    std::vector<ServerPace> report = board.Report();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].key, "rdap:a.example");
    EXPECT_EQ(report[0].answered, 2u);
    EXPECT_EQ(report[0].refused, 1u);
    EXPECT_EQ(report[0].timedOut, 0u);
    EXPECT_EQ(report[1].key, "whois:b.example");
    EXPECT_EQ(report[1].answered + report[1].refused, 0u);
    EXPECT_EQ(report[1].timedOut, 1u);
    EXPECT_GT(report[0].rate, 0);
}

}  // namespace
}  // namespace vorquel::availability
