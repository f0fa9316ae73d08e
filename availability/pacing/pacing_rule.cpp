#include "availability/pacing/pacing_rule.h"

#include <algorithm>
#include <cmath>

namespace vorquel::availability {

namespace {

// Answers kept to find those to queries sent in the second before a refusal
// that came back before it did; and starts kept to find the rate a refused
// query went at.
constexpr std::size_t kRecentAnswers = 1024;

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
        // An earlier run found this rate good: hold it, probe beyond it slowly.
        phase_ = Phase::Hold;
        ceiling_ = rate_;
        learned_ = true;  // still worth keeping, if nothing moves it
    }
}

std::optional<double> PacingRule::KeptRate() const {
    if (!learned_) {
        return std::nullopt;
    }
    if (ceiling_) {
        return beforeProbe_.value_or(*ceiling_);
    }
    // Settling, the rate is what the refusal measured (narrowing, the rate
    // is still being tried: the most that held); climbing, the last doubling
    // is untried yet.
    if (phase_ == Phase::Settle) {
        return narrowing_ && heldWhileNarrowing_ ? heldWhileNarrowing_
                                                 : std::optional<double>(rate_);
    }
    return proven_;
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
    starts_.push_back({now, started_ ? spacedBy_ : rate_});
    if (starts_.size() > kRecentAnswers) {
        starts_.pop_front();
    }
    TimePoint from = now;
    if (!Fixed() && started_ && Spacing() < kLongestCatchUp) {
        // Spaced from when this start was due rather than from when it came,
        // so late wake-ups do not slow a fast server down; the credit is kept
        // small, so a late start never turns into a burst. Only at a fast
        // pace: a slow one loses little to a late wake-up, and a server asked
        // that slowly may keep a least interval that a start brought forward
        // falls under.
        const Clock::duration credit =
            std::min<Clock::duration>(Spacing() * kCatchUpStarts, Clock::duration(kLongestCatchUp));
        from = std::max({nextStart_, now - credit, pausedUntil_});
    }
    nextStart_ = from + Spacing();
    spacedBy_ = rate_;
    started_ = true;
    return true;
}

void PacingRule::Finish(TimePoint now, TimePoint startedAt, PacingOutcome outcome,
                        std::optional<Clock::duration> retryAfter) {
    inFlight_ = std::max(inFlight_ - 1, 0);
    if (Fixed()) {
        // A fixed pace (an interval the user set) is held from the end of
        // each query too, so the server never sees two closer than it.
        nextStart_ = std::max(nextStart_, now + Spacing());
    } else {
        Count(startedAt, outcome);
        switch (outcome) {
            case PacingOutcome::Good:
                // Answers to queries sent before the last change say nothing
                // of the current rate.
                if (startedAt >= lastChange_ && ++goodInWindow_ >= WindowAnswers()) {
                    GoodWindow(now);
                }
                break;
            case PacingOutcome::RateLimited:
            case PacingOutcome::TimedOut:
                // A burst of refusals to queries sent before the last cut cuts once.
                if (startedAt >= lastCut_) {
                    Cut(now, startedAt, retryAfter.has_value());
                }
                break;
            case PacingOutcome::Neutral:
                break;
        }
        if (measure_ && (measure_->unanswered <= 0 || now - measure_->cutAt >= kLongestMeasure)) {
            EndMeasure(now);
        }
    }
    if (outcome == PacingOutcome::RateLimited && retryAfter && *retryAfter > Clock::duration{}) {
        // The server said when it will answer again. A refusal of a query sent
        // before the last cut is the same burst's: its wait counts from the
        // cut, when the asking stopped, so a burst's late refusals do not
        // pause longer than the server asked.
        const TimePoint from = startedAt < lastCut_ ? lastCut_ : now;
        pausedUntil_ = std::max(pausedUntil_, from + *retryAfter);
    }
}

void PacingRule::Count(TimePoint startedAt, PacingOutcome outcome) {
    const bool good = outcome == PacingOutcome::Good;
    if (measure_ && startedAt < measure_->cutAt) {
        --measure_->unanswered;
        if (startedAt >= measure_->refusedStart && outcome != PacingOutcome::Neutral) {
            ++(good ? measure_->good : measure_->refused);
        } else if (good) {
            if (measure_->previousRefusedStart && startedAt >= *measure_->previousRefusedStart) {
                ++measure_->goodBetween;
            }
            if (startedAt >= measure_->refusedStart - std::chrono::seconds(1)) {
                ++measure_->goodLastSecond;
            }
        }
    }
    if (good && lastRefused_ && startedAt >= *lastRefused_) {
        ++goodSinceRefused_;
    }
    if (outcome != PacingOutcome::Neutral) {
        recent_.push_back({startedAt, good});
        if (recent_.size() > kRecentAnswers) {
            recent_.pop_front();
        }
    }
}

void PacingRule::Hold(double ceiling, TimePoint now) {
    phase_ = Phase::Hold;
    narrowing_ = false;
    heldWhileNarrowing_.reset();
    ceiling_ = std::clamp(ceiling, limits_.minRate, limits_.maxRate);
    heldSince_.reset();
    SetRate(*ceiling_, now);
}

void PacingRule::Cut(TimePoint now, TimePoint startedAt, bool serverSaidWhen) {
    if (measure_) {
        EndMeasure(now);
    }
    // The refused query went at the rate that spaced it from the one before,
    // which may be slower than the rate set since.
    double refusedAt = rate_;
    for (auto start = starts_.rbegin(); start != starts_.rend(); ++start) {
        if (start->at == startedAt) {
            refusedAt = std::min(refusedAt, start->spacedBy);
            break;
        }
    }
    if (!refusedRate_ || refusedAt < *refusedRate_ || now - refusedRateAt_ >= kRefusalRemembered) {
        refusedRate_ = refusedAt;
        refusedRateAt_ = now;
    }
    Measure measure;
    measure.refusedStart = startedAt;
    measure.cutAt = now;
    measure.rate = rate_;
    measure.refusedAt = refusedAt;
    measure.unanswered = inFlight_;
    measure.previousRefusedStart = lastRefused_;
    measure.goodBetween = goodSinceRefused_;
    measure.serverSaidWhen = serverSaidWhen;
    measure.proven = proven_;
    // Those answered before the refusal came (this one among them).
    for (const Answer& answer : recent_) {
        if (answer.startedAt >= startedAt) {
            ++(answer.good ? measure.good : measure.refused);
        } else if (answer.good && answer.startedAt >= startedAt - std::chrono::seconds(1)) {
            ++measure.goodLastSecond;
        }
    }
    measure.goodBetween -= measure.good;
    lastRefused_ = startedAt;
    goodSinceRefused_ = measure.good;

    if (beforeProbe_) {
        // The probe went past the allowance: back to what held (or under it,
        // if the answers say the allowance has shrunk), probe less often.
        holdBeforeProbe_ = std::min<Clock::duration>(holdBeforeProbe_ * 2, kMostHoldBeforeProbe);
        measure.most = *beforeProbe_;
        Hold(*beforeProbe_, now);
        beforeProbe_.reset();
    } else {
        // Until the answers say more: half the rate the refused query went at.
        if (phase_ == Phase::Climb) {
            phase_ = Phase::Settle;
        }
        SetRate(refusedAt * kCutWithoutMeasure, now);
    }
    heldSince_.reset();
    proven_.reset();  // what a window proved before the refusal may no longer hold
    lastCut_ = now;
    // Without a Retry-After, a second's rest: a server that counts what it
    // took in the last second is still full when asked again at once.
    nextStart_ =
        std::max(nextStart_,
                 now + (serverSaidWhen ? Spacing()
                                       : std::max<Clock::duration>(Spacing(), kRestAfterRefusal)));
    spacedBy_ = std::min(spacedBy_, rate_);
    measure_ = measure;
}

void PacingRule::EndMeasure(TimePoint now) {
    const Measure measure = *measure_;
    measure_.reset();
    // Just under the allowance found, and never above what held before a probe.
    const auto hold = [&](double allowance) {
        Hold(std::min(allowance * kHoldUnder, measure.most.value_or(limits_.maxRate)), now);
    };
    // A server that said when to come back keeps count over time (a bucket
    // refilled while it is not asked): both refusals found it with nothing
    // saved up, so what it took in between is its allowance times the time,
    // less anything it could not save while asked slower. One that did not
    // counts what it took in the last second: full when it refused (when it
    // takes more than one a second). Counting half a query more than it let
    // through: a span of few answers must not leave the rate far under the
    // allowance for the rest of the run (a rate a little over is refused
    // again, and measured anew over a longer span).
    // (A server that took as many in the last second as the refused query's
    // rate was not full: it keeps a least interval, which this cannot tell.)
    const double lastSecond = measure.serverSaidWhen ||
                                      measure.goodLastSecond < kLeastInLastSecond ||
                                      measure.goodLastSecond >= measure.refusedAt
                                  ? 0.0
                                  : measure.goodLastSecond;
    std::optional<double> between;
    if (measure.previousRefusedStart &&
        measure.refusedStart - *measure.previousRefusedStart >= kLeastBetweenRefusals) {
        between =
            (measure.goodBetween + 0.5) /
            std::chrono::duration<double>(measure.refusedStart - *measure.previousRefusedStart)
                .count();
    }
    if (between) {
        double least = std::max(*between, lastSecond);
        if (phase_ == Phase::Settle && !measure.serverSaidWhen && measure.proven &&
            *measure.proven < measure.refusedAt) {
            // A server that says nothing of when has no saved-up burst to
            // hide an excess behind: the settling rate a whole window came
            // back good at is one it takes, though the span between the
            // refusals, asked slower, says less.
            least = std::max(least, *measure.proven);
        }
        hold(std::min(least, measure.refusedAt));
        return;
    }
    // Else the share of what was sent at the refused rate that the server
    // still let through: about what it accepts a second.
    const int answered = measure.good + measure.refused;
    const bool shared = answered >= kLeastMeasuredAnswers && measure.good > 0;
    if (!shared && lastSecond == 0) {
        if (phase_ == Phase::Hold) {
            Hold(rate_, now);  // too few to tell: the cut stands
        } else if (!measure.serverSaidWhen) {
            // Too few to tell, at a server that says nothing of when (a
            // least interval, or a count over the last second): narrow the
            // allowance down between what held and what was refused rather
            // than creep up from the cut, which at a rate or two a second
            // would take minutes.
            Narrow(measure.proven, now);
        }
        return;
    }
    if (phase_ == Phase::Settle) {
        // Settle from the most it may be (one more let through: the server
        // may have had one saved up), so that the next refusal comes soon and
        // finds little lost while asked slower; it tells the allowance exactly.
        const double most = shared ? measure.rate * (measure.good + 1) / answered : 0.0;
        narrowing_ = false;
        heldWhileNarrowing_.reset();
        SetRate(std::min(std::max(most, lastSecond), measure.refusedAt), now);
    } else {
        const double accepted = shared ? measure.rate * measure.good / answered : 0.0;
        hold(std::min(std::max(accepted, lastSecond), measure.refusedAt));
    }
}

void PacingRule::GoodWindow(TimePoint now) {
    if (!beforeProbe_) {
        proven_ = rate_;
    }
    switch (phase_) {
        case Phase::Climb:
            SetRate(rate_ * 2, now);
            return;
        case Phase::Settle:
            if (narrowing_) {
                Narrow(rate_, now);
            } else {
                SetRate(rate_ * kSettleStep, now);
            }
            return;
        case Phase::Hold:
            break;
    }
    if (rate_ < *ceiling_) {
        SetRate(std::min(*ceiling_, rate_ * kClimbBackStep), now);
        return;
    }
    goodInWindow_ = 0;
    if (!heldSince_) {
        heldSince_ = now;
    } else if (beforeProbe_) {
        if (now - *heldSince_ >= ProbeProof()) {
            // Unrefused for longer than a burst could hide: the allowance grew.
            beforeProbe_.reset();
            heldSince_ = now;
        }
    } else if (now - *heldSince_ >= holdBeforeProbe_ && *ceiling_ < limits_.maxRate) {
        // Held long enough without a refusal: the allowance may have grown.
        beforeProbe_ = *ceiling_;
        ceiling_ = ProbeRate(now);
        heldSince_ = now;
        SetRate(*ceiling_, now);
    }
}

void PacingRule::Narrow(std::optional<double> good, TimePoint now) {
    const double refused = *refusedRate_;
    narrowing_ = true;
    if (good && (!heldWhileNarrowing_ || *good > *heldWhileNarrowing_)) {
        heldWhileNarrowing_ = good;
    }
    if (heldWhileNarrowing_ && *heldWhileNarrowing_ >= refused) {
        heldWhileNarrowing_.reset();  // refused where it once held: the cut's window tells anew
    }
    if (!heldWhileNarrowing_) {
        return;
    }
    const double held = *heldWhileNarrowing_;
    if (refused / held <= kNarrowEnough) {
        Hold(held, now);
        return;
    }
    // Halfway on a ratio's scale: each window or refusal halves the doubt.
    SetRate(std::sqrt(held * refused), now);
}

PacingRule::Clock::duration PacingRule::ProbeProof() const {
    // A saved-up second lasts as many seconds as the excess is a small share.
    const double share = std::max(*ceiling_ / *beforeProbe_ - 1, 1e-3);
    return std::chrono::duration_cast<Clock::duration>(kProbeProof * ((kProbeStep - 1) / share));
}

double PacingRule::ProbeRate(TimePoint now) const {
    double probe = *ceiling_ * kProbeStep;
    if (refusedRate_ && *refusedRate_ > *ceiling_ && now - refusedRateAt_ < kRefusalRemembered) {
        probe = std::min(probe, std::sqrt(*ceiling_ * *refusedRate_));
    }
    return std::min(probe, limits_.maxRate);
}

}  // namespace vorquel::availability
