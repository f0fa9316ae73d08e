// How fast one registry server may be asked, learned from its answers.
//
// Registries do not publish their allowances, so each server's rate is found
// as it goes: starts are spaced 1/rate apart and at most maxInFlight queries
// run at once. Until the server first refuses, the rate doubles with every
// window of good answers, so a cold start finds a high allowance in a few
// seconds. A refusal (429, a WHOIS rate-limit wording) or a time-out halves
// the rate and sets a ceiling between the refused rate and the best one
// proved good, narrowing in on the allowance like a bisection; good windows
// then climb back to that ceiling quickly, hold there, and only now and then
// probe a little above it (less often after each refused probe), so little is
// asked beyond the allowance. A Retry-After pauses the server for as long as
// it says.
//
// Limits whose least and most rates are equal fix the pace: nothing is
// learned, and the spacing also counts from the end of each query.
//
// Pure logic: the caller passes the time, so the rule is tested on a fake clock.
#pragma once

#include <chrono>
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
    static constexpr std::chrono::milliseconds kWindow{400};
    static constexpr int kLeastWindowAnswers = 4;
    // Windows held at the ceiling before probing above it; each probe refused
    // doubles the hold (up to the most), so a server at its allowance is seldom
    // refused. And the probe's step.
    static constexpr int kHoldWindows = 8;
    static constexpr int kMostHoldWindows = 128;
    static constexpr double kProbeStep = 1.05;
    // A refused rate leaves its ceiling at least this far under it, and at
    // most halfway down to the best rate proved good; once that gap is this
    // narrow, the proved rate is the ceiling.
    static constexpr double kCeilingUnderRefused = 0.9;
    static constexpr double kCloseEnough = 1.05;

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
    // The rate known to have been refused, lowered a little; none before a refusal.
    std::optional<double> Ceiling() const { return ceiling_; }
    int InFlight() const { return inFlight_; }
    const PacingLimits& Limits() const { return limits_; }
    // Whether answers have moved the rate since the start, so it is worth keeping.
    bool Learned() const { return learned_; }

  private:
    Clock::duration Spacing() const;
    int WindowAnswers() const;
    void SetRate(double rate, TimePoint now);

    PacingLimits limits_;
    double rate_;
    std::optional<double> ceiling_;
    int inFlight_ = 0;
    int goodInWindow_ = 0;
    int heldWindows_ = 0;
    int holdWindows_ = kHoldWindows;
    bool probing_ = false;  // the rate is above the last ceiling
    double proved_ = 0;     // the best rate a whole window of good answers came back at
    bool learned_ = false;
    TimePoint nextStart_{};
    TimePoint pausedUntil_{};
    // Answers to queries started before this reflect an older rate.
    TimePoint lastChange_{};
};

}  // namespace vorquel::availability
