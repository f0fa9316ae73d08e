#include "availability/pacing/pacing_rule.h"

#include <algorithm>
#include <cmath>

namespace vorquel::availability {

namespace {

PacingLimits Sane(PacingLimits limits) {
    limits.minRate = std::max(limits.minRate, 1e-3);
    limits.maxRate = std::max(limits.maxRate, limits.minRate);
    limits.startRate = std::clamp(limits.startRate, limits.minRate, limits.maxRate);
    limits.maxInFlight = std::max(limits.maxInFlight, 1);
    return limits;
}

}  // namespace

PacingRule::PacingRule(PacingLimits limits, std::optional<double> learnedRate)
    : limits_(Sane(limits)),
      rate_(std::clamp(learnedRate.value_or(limits_.startRate), limits_.minRate, limits_.maxRate)) {
    if (learnedRate) {
        // An earlier run found this rate good: climb back to it, probe beyond it slowly.
        ceiling_ = rate_;
    }
}

PacingRule::Clock::duration PacingRule::Spacing() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
}

int PacingRule::WindowAnswers() const {
    return std::max(
        kLeastWindowAnswers,
        static_cast<int>(std::ceil(rate_ * std::chrono::duration<double>(kWindow).count())));
}

void PacingRule::SetRate(double rate, TimePoint now) {
    rate_ = std::clamp(rate, limits_.minRate, limits_.maxRate);
    goodInWindow_ = 0;
    lastChange_ = now;
    learned_ = true;
}

std::optional<PacingRule::TimePoint> PacingRule::NextStart() const {
    if (inFlight_ >= limits_.maxInFlight) {
        return std::nullopt;
    }
    return std::max(nextStart_, pausedUntil_);
}

bool PacingRule::TryStart(TimePoint now) {
    std::optional<TimePoint> next = NextStart();
    if (!next || *next > now) {
        return false;
    }
    ++inFlight_;
    nextStart_ = now + Spacing();
    return true;
}

void PacingRule::Finish(TimePoint now, TimePoint startedAt, PacingOutcome outcome,
                        std::optional<Clock::duration> retryAfter) {
    inFlight_ = std::max(inFlight_ - 1, 0);
    if (limits_.minRate == limits_.maxRate) {
        // A fixed pace (an interval the user set) is held from the end of
        // each query too, so the server never sees two closer than it.
        nextStart_ = std::max(nextStart_, now + Spacing());
    }
    // Answers to queries sent before the last change say nothing of the current
    // rate: a burst of refusals to queries already in flight cuts once.
    const bool current = startedAt >= lastChange_;
    switch (outcome) {
        case PacingOutcome::Good:
            if (!current || ++goodInWindow_ < WindowAnswers()) {
                break;
            }
            proved_ = std::max(proved_, rate_);
            if (!ceiling_) {
                SetRate(rate_ * 2, now);
            } else if (rate_ < *ceiling_) {
                SetRate(std::min(*ceiling_, rate_ * 1.5), now);
            } else if (probing_) {
                // A whole window above the old ceiling went well: a new ceiling.
                ceiling_ = rate_;
                probing_ = false;
                goodInWindow_ = 0;
            } else if (++heldWindows_ >= holdWindows_) {
                heldWindows_ = 0;
                probing_ = true;
                SetRate(rate_ * kProbeStep, now);
            } else {
                goodInWindow_ = 0;
            }
            break;
        case PacingOutcome::RateLimited:
        case PacingOutcome::TimedOut:
            if (current) {
                if (probing_) {
                    holdWindows_ = std::min(holdWindows_ * 2, kMostHoldWindows);
                    probing_ = false;
                }
                if (proved_ >= rate_) {
                    proved_ = rate_ * kCeilingUnderRefused;  // the allowance went down
                }
                double ceiling = rate_ * kCeilingUnderRefused;
                if (proved_ > 0) {
                    ceiling = std::min(ceiling, (rate_ + proved_) / 2);
                }
                if (ceiling < proved_ * kCloseEnough) {
                    ceiling = proved_;
                }
                ceiling_ = std::max(limits_.minRate, ceiling);
                heldWindows_ = 0;
                SetRate(rate_ / 2, now);
                nextStart_ = std::max(nextStart_, now + Spacing());
            }
            break;
        case PacingOutcome::Neutral:
            break;
    }
    if (outcome == PacingOutcome::RateLimited && retryAfter && *retryAfter > Clock::duration{}) {
        // Honoured even when it arrives late: the server said when it will answer again.
        pausedUntil_ = std::max(pausedUntil_, now + *retryAfter);
    }
}

}  // namespace vorquel::availability
