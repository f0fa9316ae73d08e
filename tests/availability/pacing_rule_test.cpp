// The pacing rule on a fake clock: how the rate moves with the answers, and
// how fast it finds an allowance it is not told.
#include "availability/pacing/pacing_rule.h"

#include "availability/pacing/pacing_board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace vorquel::availability {
namespace {

using namespace std::chrono_literals;
using TimePoint = PacingRule::TimePoint;

// A start of the fake clock far from zero, so "before the last change" means something.
const TimePoint kT0 = TimePoint(1000s);

// What a server said of a query: its outcome and any Retry-After.
struct Reply {
    Reply(PacingOutcome o, std::optional<PacingRule::Clock::duration> r = std::nullopt)
        : outcome(o), retryAfter(r) {}
    PacingOutcome outcome;
    std::optional<PacingRule::Clock::duration> retryAfter;
};

// Asks as fast as the rule lets, each query answered after `latency` with
// what the answer function says; the fake clock jumps from event to event.
struct Asking {
    Asking(PacingRule& r, std::chrono::milliseconds l, std::function<Reply(TimePoint)> a)
        : rule(r), latency(l), answer(std::move(a)) {}
    PacingRule& rule;
    std::chrono::milliseconds latency;
    std::function<Reply(TimePoint sent)> answer;
    TimePoint now = kT0;
    std::vector<TimePoint> starts;
    std::function<void()> afterEachAnswer = [] {};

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
                const Reply reply = answer(sent);
                rule.Finish(now, sent, reply.outcome, reply.retryAfter);
                afterEachAnswer();
                continue;
            }
            now = startAt;
            ASSERT_TRUE(rule.TryStart(now));
            starts.push_back(now);
            inFlight.push_back(now);
        }
        while (!inFlight.empty()) {
            now = std::max(now, inFlight.front() + latency);
            const Reply reply = answer(inFlight.front());
            rule.Finish(now, inFlight.front(), reply.outcome, reply.retryAfter);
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

Reply AlwaysGood(TimePoint) {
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
        // One good answer is not yet a window (three at ten a second): nothing moves.
        CutCase{"Good", PacingOutcome::Good, std::nullopt, 10, 50ms},
        // Without a word of when, a second's rest, and the rate halved.
        CutCase{"TooManyRequests", PacingOutcome::RateLimited, std::nullopt, 5, 1000ms},
        // The server said when it answers again: nothing before, and the rate halved too.
        CutCase{"RetryAfter", PacingOutcome::RateLimited, 5000ms, 5, 5000ms},
        // A Retry-After shorter than the new spacing does not speed anything up.
        CutCase{"ShortRetryAfter", PacingOutcome::RateLimited, 100ms, 5, 200ms},
        CutCase{"TimedOut", PacingOutcome::TimedOut, std::nullopt, 5, 1000ms},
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

TEST(PacingRule, ARefusalsRetryAfterCountsOnceFromTheCutNotFromEachLateRefusal) {
    PacingRule rule({40, 0.05, 100, 8});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rule.TryStart(kT0 + i * 25ms));
    }
    // The burst's refusals come back over 150 ms, each saying "Retry-After: 1".
    rule.Finish(kT0 + 100ms, kT0, PacingOutcome::RateLimited, 1s);
    rule.Finish(kT0 + 200ms, kT0 + 25ms, PacingOutcome::RateLimited, 1s);
    rule.Finish(kT0 + 250ms, kT0 + 50ms, PacingOutcome::RateLimited, 1s);
    EXPECT_EQ(*rule.NextStart(), kT0 + 1100ms);
    // A refusal of a query sent after the cut is a new one: its own wait.
    ASSERT_TRUE(rule.TryStart(kT0 + 1100ms));
    rule.Finish(kT0 + 1200ms, kT0 + 1100ms, PacingOutcome::RateLimited, 1s);
    EXPECT_EQ(*rule.NextStart(), kT0 + 2200ms);
}

TEST(PacingRule, LateStartsCatchUpWithoutBursting) {
    PacingRule rule({100, 0.05, 100, 100});  // held at its bound: 10 ms apart
    // Every start after the first comes 3 ms after it was due, as on a busy machine.
    TimePoint now = kT0;
    ASSERT_TRUE(rule.TryStart(now));
    rule.Finish(now, now, PacingOutcome::Neutral);
    for (int i = 1; i < 200; ++i) {
        now = *rule.NextStart() + 3ms;
        ASSERT_TRUE(rule.TryStart(now));
        rule.Finish(now, now, PacingOutcome::Neutral);
    }
    // Two hundred starts in two seconds, as asked, not in 2.6.
    EXPECT_LE(now - kT0, 2s + 3ms);
    // After a long stall only a little catches up at once.
    now += 5s;
    int atOnce = 0;
    while (rule.TryStart(now)) {
        rule.Finish(now, now, PacingOutcome::Neutral);
        ++atOnce;
    }
    EXPECT_EQ(atOnce, 1 + PacingRule::kLongestCatchUp / 10ms);
}

// A slow pace is kept from each start as it came: a late wake-up costs it
// little, and a server keeping a least interval refuses a start brought forward.
TEST(PacingRule, ASlowPaceNeverBringsAStartForward) {
    PacingRule rule({2, 0.05, 2, 4});  // held at its bound: 500 ms apart
    TimePoint previous = kT0;
    ASSERT_TRUE(rule.TryStart(previous));
    rule.Finish(previous, previous, PacingOutcome::Neutral);
    for (int i = 1; i < 10; ++i) {
        const TimePoint now = *rule.NextStart() + (i % 2 ? 15ms : 0ms);  // every other one late
        ASSERT_TRUE(rule.TryStart(now));
        rule.Finish(now, now, PacingOutcome::Neutral);
        EXPECT_GE(now - previous, 500ms);
        previous = now;
    }
}

// A query spaced at the old rate but sent after the rate was raised went at
// the old rate: refused, it says that one is too fast (a least interval),
// and the cut goes to half of it, not to half of the rate set since.
TEST(PacingRule, ARefusalCutsFromTheRateItsQueryWentAt) {
    PacingRule rule({1, 0.02, 100, 4});
    TimePoint lastStart = kT0;
    std::deque<TimePoint> inFlight;
    while (rule.Rate() < 4) {  // good answers double it: 1, 2, 4
        const TimePoint next = *rule.NextStart();
        if (!inFlight.empty() && inFlight.front() + 150ms <= next) {
            rule.Finish(inFlight.front() + 150ms, inFlight.front(), PacingOutcome::Good);
            inFlight.pop_front();
            continue;
        }
        ASSERT_TRUE(rule.TryStart(next));
        inFlight.push_back(lastStart = next);
    }
    const TimePoint sent = *rule.NextStart();
    ASSERT_EQ(sent - lastStart, 500ms);  // spaced when the rate was 2
    ASSERT_TRUE(rule.TryStart(sent));
    rule.Finish(sent + 150ms, sent, PacingOutcome::RateLimited);
    EXPECT_DOUBLE_EQ(rule.Rate(), 1);
}

// Holding the 20 a second an earlier run kept, a rule probes above it (the
// probe checked here) and the probe's next query is refused: when.
TimePoint RefuseTheFirstProbe(PacingRule& rule) {
    Asking run(rule, 100ms, AlwaysGood);
    run.For(PacingRule::kHoldBeforeProbe + 2s);
    EXPECT_DOUBLE_EQ(rule.Rate(), 20 * PacingRule::kProbeStep);
    const TimePoint sent = *rule.NextStart();
    EXPECT_TRUE(rule.TryStart(sent));
    rule.Finish(sent + 100ms, sent, PacingOutcome::RateLimited);
    return sent + 100ms;
}

TEST(PacingRule, HeldUnderTheAllowanceItProbesAboveNowAndThenAndComesBackWhenRefused) {
    PacingRule rule({5, 0.05, 500, 32}, 20.0);
    const TimePoint refusedAt = RefuseTheFirstProbe(rule);
    // The probe is refused: back to the rate that held, without a deeper cut.
    EXPECT_DOUBLE_EQ(rule.Rate(), 20);
    // And it waits twice as long before the next probe.
    Asking again(rule, 100ms, AlwaysGood);
    again.now = refusedAt;
    again.For(PacingRule::kHoldBeforeProbe + 2s);
    EXPECT_DOUBLE_EQ(rule.Rate(), 20);
}

// A probe that a server's saved-up second may still be hiding proves
// nothing: the rate kept for the next run stays the one held until the probe
// has gone unrefused for longer than such a burst lasts at its excess.
TEST(PacingRule, AProbeIsKeptOnlyOnceNoBurstCouldHideIt) {
    PacingRule rule({5, 0.05, 500, 32}, 20.0);
    Asking run(rule, 100ms, AlwaysGood);
    run.For(PacingRule::kHoldBeforeProbe + 2s);
    ASSERT_DOUBLE_EQ(rule.Rate(), 20 * PacingRule::kProbeStep);
    EXPECT_EQ(rule.KeptRate(), 20);
    // The probe began within the last two seconds: untried for some time yet.
    run.For(PacingRule::kProbeProof - 3s);
    EXPECT_EQ(rule.KeptRate(), 20);
    run.For(4s);
    EXPECT_EQ(rule.KeptRate(), 20 * PacingRule::kProbeStep);
}

// A probe that a server refused says where its allowance ends: later probes
// go no more than halfway there until it is long forgotten, creeping up
// under it instead of being refused at it again and again.
TEST(PacingRule, ProbesStayUnderARateRefusedLately) {
    PacingRule rule({5, 0.05, 500, 32}, 20.0);
    const double refused = 20 * PacingRule::kProbeStep;
    const TimePoint refusedAt = RefuseTheFirstProbe(rule);
    ASSERT_DOUBLE_EQ(rule.Rate(), 20);

    Asking again(rule, 100ms, AlwaysGood);
    again.now = refusedAt;
    double most = 0;
    again.afterEachAnswer = [&] { most = std::max(most, rule.Rate()); };
    // The next probe goes halfway there. A saved-up second hides so small a
    // step for longer than a whole one, so it is kept only after longer.
    again.For(2 * PacingRule::kHoldBeforeProbe + 2s);
    const double probe = rule.Rate();
    ASSERT_DOUBLE_EQ(probe, std::sqrt(20 * refused));
    again.For(PacingRule::kProbeProof);
    EXPECT_EQ(rule.KeptRate(), 20);
    again.For(PacingRule::kProbeProof + 5s);
    EXPECT_EQ(rule.KeptRate(), probe);
    again.For(PacingRule::kRefusalRemembered - 2 * PacingRule::kHoldBeforeProbe -
              2 * PacingRule::kProbeProof - 20s);
    EXPECT_LT(most, refused);
    EXPECT_GT(rule.KeptRate().value_or(0), 20 + (refused - 20) * 0.6);
    // Long after, the allowance may have grown: probes go past it again.
    again.For(PacingRule::kMostHoldBeforeProbe);
    EXPECT_GT(most, refused);
}

// Servers that allow so many queries a second, the ways registries count:
// at most that many in any one second before the query (or one query's share
// of time when it allows less than one a second), refusing without a word; a
// least interval since the client's last query, refused or not ("Queried
// interval is too short."), so that a query a hair early is refused; or a
// bucket of tokens refilled at the allowance, holding a second's worth,
// answering 429 with "Retry-After: 1" beyond.
enum class Limiter { SlidingWindow, LeastInterval, TokenBucket };

struct Allowance {
    Allowance(Limiter l, double a) : limiter(l), perSecond(a), tokens(std::max(a, 1.0)) {}
    Limiter limiter;
    double perSecond;
    std::deque<TimePoint> taken;
    double tokens;  // a full bucket to start with
    TimePoint filledAt{};
    int refused = 0;
    std::minstd_rand jitter{20261214};

    Reply operator()(TimePoint sent) {
        if (limiter == Limiter::LeastInterval) {
            // Each query reaches the server up to 2 ms after it was sent, as
            // over any network: queries sent exactly the interval apart are
            // refused about half the time.
            const TimePoint arrived = sent + std::chrono::microseconds(jitter() % 2000);
            const bool early =
                !taken.empty() &&
                std::chrono::duration<double>(arrived - taken.back()).count() < 1.0 / perSecond;
            taken.assign(1, arrived);
            if (early) {
                ++refused;
                return PacingOutcome::RateLimited;
            }
            return PacingOutcome::Good;
        }
        if (limiter == Limiter::TokenBucket) {
            if (filledAt != TimePoint{}) {
                tokens = std::min(
                    std::max(perSecond, 1.0),
                    tokens + perSecond * std::chrono::duration<double>(sent - filledAt).count());
            }
            filledAt = sent;
            if (tokens < 1) {
                ++refused;
                return Reply(PacingOutcome::RateLimited, 1s);
            }
            tokens -= 1;
            return PacingOutcome::Good;
        }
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
    Limiter limiter;
    double allowance;
    PacingLimits limits;
    std::chrono::seconds run;
};

void PrintTo(const FindCase& c, std::ostream* out) {
    *out << c.label;
}

class PacingFindsAllowance : public ::testing::TestWithParam<FindCase> {};

// From a cold start the rule finds an allowance it is not told, whether far
// above or below where it starts, wastes little on the way, and ends up
// holding just under it.
TEST_P(PacingFindsAllowance, ReachesMostOfItWithFewRefusals) {
    const FindCase& c = GetParam();
    PacingRule rule(c.limits);
    auto server = std::make_shared<Allowance>(c.limiter, c.allowance);
    Asking run(rule, 150ms, [server](TimePoint sent) { return (*server)(sent); });
    run.For(c.run);
    const double reached = run.RateSince(kT0);
    const double refusedShare = static_cast<double>(server->refused) / run.starts.size();
    EXPECT_GE(reached, 0.85 * c.allowance) << "rate now " << rule.Rate();
    if (c.limiter != Limiter::TokenBucket) {
        EXPECT_LE(reached, c.allowance * 1.0001);
    }
    EXPECT_LE(refusedShare, 0.03) << server->refused << " of " << run.starts.size();
    EXPECT_GE(rule.Rate(), 0.85 * c.allowance);
    EXPECT_LE(rule.Rate(), 1.1 * c.allowance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacingFindsAllowance,
    ::testing::Values(
        FindCase{"Verisign", Limiter::TokenBucket, 40, {5, 0.05, 500, 128}, 60s},
        FindCase{"TenTimesHigher", Limiter::TokenBucket, 400, {5, 0.05, 500, 128}, 60s},
        FindCase{"Pir", Limiter::TokenBucket, 15, {2, 0.05, 500, 128}, 60s},
        FindCase{"VerisignWindow", Limiter::SlidingWindow, 40, {5, 0.05, 500, 128}, 60s},
        FindCase{"PirWindow", Limiter::SlidingWindow, 15, {2, 0.05, 500, 128}, 60s},
        FindCase{"Cnnic", Limiter::SlidingWindow, 2, {1, 0.02, 100, 4}, 120s},
        FindCase{"CnnicInterval", Limiter::LeastInterval, 2, {1, 0.02, 100, 4}, 120s},
        // Least intervals off the doubling's steps (1, 2, 4, ...): the
        // allowance is narrowed down between them.
        FindCase{"IntervalBetweenSteps", Limiter::LeastInterval, 1.3, {1, 0.02, 100, 4}, 120s},
        FindCase{"IntervalPastTwoSteps", Limiter::LeastInterval, 3.2, {1, 0.02, 100, 4}, 120s},
        FindCase{"BelowTheStart", Limiter::SlidingWindow, 0.5, {2, 0.02, 100, 4}, 600s}),
    [](const auto& info) { return std::string(info.param.label); });

// A server allowing a little more than the rate an earlier run kept: probes
// find the room, but the rate kept for the next run never gets more than a
// probe's step past the allowance, whatever the server's burst hid.
TEST(PacingRule, ProbesNeverKeepARateFarAboveTheAllowance) {
    PacingRule rule({5, 0.05, 500, 32}, 20.0);
    auto server = std::make_shared<Allowance>(Limiter::TokenBucket, 21.5);
    Asking run(rule, 100ms, [server](TimePoint sent) { return (*server)(sent); });
    double mostKept = 0;
    run.afterEachAnswer = [&] { mostKept = std::max(mostKept, rule.KeptRate().value_or(0)); };
    run.For(300s);
    EXPECT_LE(mostKept, 21.5 * PacingRule::kProbeStep);
    ASSERT_TRUE(rule.KeptRate());
    EXPECT_GE(*rule.KeptRate(), 21.5 * PacingRule::kHoldUnder * 0.95);
    EXPECT_LE(server->refused, 0.01 * run.starts.size()) << "of " << run.starts.size();
}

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
