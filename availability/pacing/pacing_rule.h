// How fast one registry server may be asked, learned from its answers.
//
// Registries do not publish their allowances, so each server's rate is found
// as it goes: starts are spaced 1/rate apart and at most maxInFlight queries
// run at once. Until the server first refuses, the rate doubles with every
// window of good answers, so a cold start finds a high allowance in a few
// seconds.
//
// A refusal (429, a WHOIS rate-limit wording) or a time-out cuts the rate at
// once, to half the rate the refused query went at, and the server's
// answers then say where its allowance lies. Of the queries already sent at
// the refused rate, a server that refuses lets through only what its
// allowance refills, so the share it answered, times the rate they were
// sent at, is about the rate it accepts; the rule settles from there, rising slowly until the next
// refusal, which says it exactly: a server that says when to come back (Retry-After) keeps count
// over time, like a bucket refilled while it is not asked, so what it accepted from one refusal to
// the next, over the time between them, is its allowance; one that says nothing counts what it took
// in the last second, which was full when it refused, or keeps a least interval, so that the last
// rate it took a whole window of is one it allows. (After a refusal too few answers could measure,
// such a server's allowance is narrowed down instead: it lies between the most a whole window came
// back good at and the least rate refused, and each window tries halfway between them.) The rule
// then holds a little under that rate, where such a server never refuses, and only now and then
// probes a little above it (less often after each refused probe, and never more than halfway to a
// rate refused in the last minutes), in case the allowance has grown. A probe counts only once it
// has gone unrefused long enough for a second's saved-up burst to run out at its excess; a refused
// one sets the rate from what the server let through, never above the rate that held before it. A
// Retry-After pauses the server for as long as it says; without one, a refusal rests it a second.
//
// Starts that come late (a busy machine wakes its threads late) may catch
// up a little at a fast pace, so a fast server is asked at the rate set,
// not slower.
//
// Limits whose least and most rates are equal fix the pace: nothing is
// learned, nothing catches up, and the spacing also counts from the end of
// each query.
//
// Pure logic: the caller passes the time, so the rule is tested on a fake clock.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace vorquel::availability {

struct PacingLimits {
    double startRate = 2;  // queries a second at a cold start
    double minRate = 0.05;
    double maxRate = 500;  // a safety bound, not a guess of the allowance
    int maxInFlight = 16;

    friend bool operator==(const PacingLimits&, const PacingLimits&) = default;
};

enum class PacingOutcome {
    Good,         // the server answered the question
    RateLimited,  // the server refused for asking too fast
    TimedOut,     // no answer in time: as good as a refusal for pacing
    Neutral,      // says nothing about the pace (stopped, unreachable, ...)
};

class PacingRule {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Good answers that make one window: the answers of about this long at the
    // current rate, and never fewer than a few, so one lucky answer proves nothing.
    static constexpr std::chrono::milliseconds kWindow{250};
    static constexpr int kLeastWindowAnswers = 2;
    // Answers to the queries sent at a refused rate needed to tell the
    // allowance from them; and good answers in the second before a refusal.
    static constexpr int kLeastMeasuredAnswers = 4;
    static constexpr int kLeastInLastSecond = 2;
    // How long answers to the refused rate's queries are waited for.
    static constexpr std::chrono::seconds kLongestMeasure{2};
    // The least time between two refusals that tells the allowance from the
    // answers between them: the server's burst must be small beside it.
    static constexpr std::chrono::seconds kLeastBetweenRefusals{2};
    // Settling after the first refusal: each window, this much faster.
    static constexpr double kSettleStep = 1.02;
    // Narrowing an allowance down between a rate that held and one refused
    // stops once they are this close, and holds the one that held.
    static constexpr double kNarrowEnough = 1.1;
    // How far under the allowance found the rule holds: the margin absorbs
    // the measurement's error and the spacing's jitter.
    static constexpr double kHoldUnder = 0.96;
    // Climbing back to the held rate after a cut, each window.
    static constexpr double kClimbBackStep = 1.5;
    // Time held at the ceiling before probing above it; each refused probe
    // doubles it (up to the most). And the probe's step.
    static constexpr std::chrono::seconds kHoldBeforeProbe{8};
    static constexpr std::chrono::seconds kMostHoldBeforeProbe{300};
    static constexpr double kProbeStep = 1.05;
    // How long a refused rate bounds the probes: they go no more than halfway
    // (on a ratio's scale) from the rate held to the least rate refused, so
    // a server found at a rate it refuses is not asked at that rate again
    // for a while, and its allowance can still have grown by then.
    static constexpr std::chrono::seconds kRefusalRemembered{300};
    // How long a whole probe step must go unrefused before its rate counts
    // as held: a server's saved-up second hides an excess of 5 % for twenty
    // seconds. A smaller step (under a rate refused lately) takes longer.
    static constexpr std::chrono::seconds kProbeProof{20};
    // The least rest after a refusal, when the server says nothing of how long.
    static constexpr std::chrono::seconds kRestAfterRefusal{1};
    // When nothing could be measured, a refusal cuts the rate this deep.
    static constexpr double kCutWithoutMeasure = 0.5;
    // How far a late start may catch up: some starts, and never more than this long.
    static constexpr int kCatchUpStarts = 4;
    static constexpr std::chrono::milliseconds kLongestCatchUp{20};

    // learnedRate: where an earlier run left the rate (kept within the limits).
    explicit PacingRule(PacingLimits limits, std::optional<double> learnedRate = std::nullopt);

    // When the next query may start; none while every in-flight slot is taken
    // (only a Finish frees one).
    std::optional<TimePoint> NextStart() const;
    // Starts a query when NextStart() has come; false otherwise.
    bool TryStart(TimePoint now);
    // Ends a query started at startedAt.
    void Finish(TimePoint now, TimePoint startedAt, PacingOutcome outcome,
                std::optional<Clock::duration> retryAfter = std::nullopt);

    double Rate() const { return rate_; }
    // The rate held once the allowance is found; none before.
    std::optional<double> Ceiling() const { return ceiling_; }
    int InFlight() const { return inFlight_; }
    const PacingLimits& Limits() const { return limits_; }
    // The rate worth starting the next run at, once answers have moved it:
    // the rate held (not a probe still being tried); before any is held, the
    // rate a refusal set, or without one the last rate a whole window of good
    // answers came back at. None for a cold start that nothing has moved.
    std::optional<double> KeptRate() const;

  private:
    enum class Phase {
        Climb,   // no refusal yet: doubling
        Settle,  // refused once: rising slowly from the first measure
        Hold,    // the allowance found: held under it
    };
    // What a refusal tells, once the answers to the queries already sent are
    // in: of those sent at the refused rate, from the refused one to the cut,
    // how many the server let through; and how many it accepted of those sent
    // since the refusal before.
    struct Measure {
        TimePoint refusedStart;
        TimePoint cutAt;
        double rate = 0;       // they were sent at
        double refusedAt = 0;  // the refused one went at: no more than it is allowed
        int good = 0;
        int refused = 0;
        std::optional<TimePoint> previousRefusedStart;
        long goodBetween = 0;
        long goodLastSecond = 0;      // of those sent in the second before the refused one
        bool serverSaidWhen = false;  // the refusal came with a Retry-After
        int unanswered = 0;           // still in flight
        // A refused probe: the rate held before it, which the measure may
        // lower but not raise.
        std::optional<double> most;
        // The last rate a whole window came back good at before the refusal.
        std::optional<double> proven;
    };
    struct Answer {
        TimePoint startedAt;
        bool good;
    };

    bool Fixed() const { return limits_.minRate == limits_.maxRate; }
    Clock::duration Spacing() const;
    int WindowAnswers() const;
    void SetRate(double rate, TimePoint now);
    void Hold(double ceiling, TimePoint now);
    void Count(TimePoint startedAt, PacingOutcome outcome);
    void Cut(TimePoint now, TimePoint startedAt, bool serverSaidWhen);
    void EndMeasure(TimePoint now);
    void GoodWindow(TimePoint now);
    void Narrow(std::optional<double> good, TimePoint now);
    double ProbeRate(TimePoint now) const;
    Clock::duration ProbeProof() const;

    PacingLimits limits_;
    double rate_;
    Phase phase_ = Phase::Climb;
    std::optional<double> ceiling_;
    // The last rate a whole window came back good at, since the last refusal.
    std::optional<double> proven_;
    // Settling after a refusal too few answers could measure, at a server
    // that says nothing of when: its allowance lies between the most a whole
    // window came back good at since (none yet: the cut's first window
    // tells) and the least rate refused.
    bool narrowing_ = false;
    std::optional<double> heldWhileNarrowing_;
    // The least rate refused lately, and when: probes stay under it a while.
    std::optional<double> refusedRate_;
    TimePoint refusedRateAt_{};
    int inFlight_ = 0;
    int goodInWindow_ = 0;
    bool learned_ = false;
    bool started_ = false;  // the first start has nothing to catch up on
    TimePoint nextStart_{};
    TimePoint pausedUntil_{};
    // Answers to queries started before this reflect an older rate.
    TimePoint lastChange_{};
    // Refusals of queries started before this were already answered by a cut.
    TimePoint lastCut_{};
    // The last refused query's start, and the good answers to those sent since.
    std::optional<TimePoint> lastRefused_;
    long goodSinceRefused_ = 0;
    // Since when the rate has been held at the ceiling, and how long before a probe.
    std::optional<TimePoint> heldSince_;
    Clock::duration holdBeforeProbe_ = kHoldBeforeProbe;
    std::optional<double> beforeProbe_;  // the ceiling a probe left, while it is tried
    std::optional<Measure> measure_;
    std::deque<Answer> recent_;  // the last answers, to measure a refusal's beginnings
    // The last starts, each with the rate that spaced it from the one before.
    struct Start {
        TimePoint at;
        double spacedBy;
    };
    std::deque<Start> starts_;
    double spacedBy_ = 0;  // the rate the next start is spaced by
};

}  // namespace vorquel::availability
