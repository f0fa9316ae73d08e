/*
 * Answers availability by WHOIS. Route finds the server, from the directory by suffix or, for a
 * top-level suffix, through referrals, and Ask queries it. Ask loops over attempts: it waits out
 * the back-off, enters the pacing board under the server's key, queries, and reports each outcome
 * with Finish. An answer becomes a verdict and reason; otherwise the last failure decides. Check
 * runs every attempt, while Try runs one numbered attempt and may return askAgainIn.
 */
#include "availability/whois_layer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "availability/engine.h"
#include "availability/whois_pace.h"

namespace vorquel::availability {
namespace {

// The reason from the pattern that decided, for the page and the command
// line; the pattern itself goes to the log.
Reason ReasonFor(Verdict verdict, const std::string& matched) {
    // Free and Taken follow the verdict. For Unknown, the pattern decides: no match means
    // unreadable, the invalid marker means an invalid name, a pattern containing "down" means an
    // outage, and anything else means rate limiting.
    switch (verdict) {
        case Verdict::Free:
            return Reason::NotFound;
        case Verdict::Taken:
            return matched.starts_with(kReservedMatch) ? Reason::Reserved : Reason::Registered;
        case Verdict::Unknown:
            break;
    }
    if (matched.empty()) {
        return Reason::UnreadableAnswer;
    }
    if (matched.starts_with(kInvalidMatch)) {
        return Reason::InvalidName;
    }
    bool down = matched.find("down") != std::string::npos;
    return down ? Reason::RegistryUnavailable : Reason::RateLimited;
}

// Waits for a retry's turn; false when the deadline comes first or stop is requested.
bool WaitUntil(Clock::time_point when, Clock::time_point deadline, const std::stop_token& stop) {
    if (when > deadline) {
        return false;
    }
    // The predicate is always false, so the wait ends only at when or on a stop, which makes it a
    // sleep that a stop can interrupt.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, stop, when, [] { return false; });
    return !stop.stop_requested();
}

// One label, no dot: the suffix is a top-level domain.
bool IsTopLevel(std::string_view suffix) {
    // Example: ".com" is top level; ".co.uk" has a second dot, and "." alone is too short.
    return suffix.size() > 1 && suffix.front() == '.' &&
           suffix.find('.', 1) == std::string_view::npos;
}

}  // namespace

WhoisLayer::WhoisLayer(WhoisDirectory directory, WhoisTuning tuning,
                       std::optional<WhoisReferralOptions> referral,
                       std::shared_ptr<PacingBoard> pacing)
    : directory_(std::move(directory)),
      tuning_(tuning),
      addressBook_(WhoisAddressBook::kDefaultKeep,
                   tuning_.resolve ? tuning_.resolve : WhoisAddressBook::SystemLookup),
      pacing_(pacing ? std::move(pacing) : std::make_shared<PacingBoard>()) {
    if (referral) {
        // IANA is paced on the same board as every other server; an interval
        // set for every server holds for it too.
        pacing_->Register(WhoisPacingKey(referral->iana), std::nullopt, FixedLimits());
        referrals_ = std::make_unique<WhoisReferrals>(std::move(*referral), addressBook_, *pacing_);
    }
}

bool WhoisLayer::Covers(std::string_view suffix) const {
    // With referrals on, a top-level suffix counts as covered even though its server is found only
    // later.
    return directory_.bySuffix.find(suffix) != directory_.bySuffix.end() ||
           (referrals_ && IsTopLevel(suffix));
}

std::vector<std::string> WhoisLayer::Suffixes() const {
    std::vector<std::string> suffixes;
    for (const auto& [suffix, server] : directory_.bySuffix) {
        suffixes.push_back(suffix);
    }
    return suffixes;
}

Evidence WhoisLayer::Check(std::string_view asciiDomain, std::string_view unicodeDomain,
                           std::string_view suffix, Clock::time_point deadline,
                           std::stop_token stop) {
    return Route(asciiDomain, unicodeDomain, suffix, std::nullopt, deadline, stop);
}

Evidence WhoisLayer::Try(std::string_view asciiDomain, std::string_view unicodeDomain,
                         std::string_view suffix, Clock::time_point deadline, std::stop_token stop,
                         int attempt) {
    return Route(asciiDomain, unicodeDomain, suffix, attempt, deadline, stop);
}

Evidence WhoisLayer::Route(std::string_view asciiDomain, std::string_view unicodeDomain,
                           std::string_view suffix, std::optional<int> onlyAttempt,
                           Clock::time_point deadline, const std::stop_token& stop) {
    auto found = directory_.bySuffix.find(suffix);
    if (found != directory_.bySuffix.end()) {
        return Ask(found->second, asciiDomain, unicodeDomain, onlyAttempt, deadline, stop);
    }
    if (!referrals_ || !IsTopLevel(suffix)) {
        return UnknownEvidence(Layer::Whois, Reason::NoWhoisServer);
    }
    // The referral is looked up by the label without its dot, e.g. "com" for ".com".
    Referral referral = referrals_->Find(std::string(suffix.substr(1)), deadline, stop);
    switch (referral.status) {
        case Referral::Status::Referred:
            break;
        case Referral::Status::NoServer:
            return UnknownEvidence(Layer::Whois, Reason::NoWhoisServer, referral.detail);
        case Referral::Status::RateLimited:
            return UnknownEvidence(Layer::Whois, Reason::RateLimited, referral.detail);
        case Referral::Status::Failed:
            return UnknownEvidence(Layer::Whois, Reason::ReferralFailed, referral.detail);
    }
    auto known = directory_.byHost.find(referral.server.host);
    if (known == directory_.byHost.end()) {
        // Without the server's own not-found wording, no answer of it can be read.
        Evidence e = UnknownEvidence(Layer::Whois, Reason::NoKnownWording, referral.detail);
        e.subject = referral.server.host;
        return e;
    }
    return Ask(known->second, asciiDomain, unicodeDomain, onlyAttempt, deadline, stop);
}

// An interval set for every server fixes each one's pace, one query at a time.
std::optional<PacingLimits> WhoisLayer::FixedLimits() const {
    if (!tuning_.interval) {
        return std::nullopt;
    }
    // Example: an interval of 500 ms gives 1000 / 500 = 2, which fills the first three fields. A
    // zero interval gives 1e6, which sets practically no gap.
    double rate = tuning_.interval->count() > 0 ? 1000.0 / tuning_.interval->count() : 1e6;
    return PacingLimits{rate, rate, rate, 1};
}

// Registers the key on every call, passing the table's interval as a rate (250 ms gives 4) or
// nothing when the table sets none.
std::string WhoisLayer::KeyOf(const WhoisServer& server) const {
    std::string key = WhoisPacingKey(server.endpoint);
    std::optional<double> fromTable;
    if (server.interval.count() > 0) {
        fromTable = 1000.0 / server.interval.count();
    }
    pacing_->Register(key, fromTable, FixedLimits());
    return key;
}

// A suffix reached only through a referral has no key here.
std::optional<std::string> WhoisLayer::PacingKeyFor(std::string_view suffix) const {
    auto found = directory_.bySuffix.find(suffix);
    if (found == directory_.bySuffix.end()) {
        return std::nullopt;
    }
    return KeyOf(found->second);
}

Evidence WhoisLayer::Ask(const WhoisServer& server, std::string_view asciiDomain,
                         std::string_view unicodeDomain, std::optional<int> onlyAttempt,
                         Clock::time_point deadline, const std::stop_token& stop) {
    Evidence e;
    e.layer = Layer::Whois;
    const std::string key = KeyOf(server);
    std::string query = QueryLine(server, asciiDomain);
    auto notBefore = Clock::now();
    WhoisStatus last = WhoisStatus::TimedOut;
    bool everConnected = false;
    // Check runs attempts 0 through retries; Try runs only the attempt given, so first equals
    // lastAttempt.
    const int first = onlyAttempt.value_or(0);
    const int lastAttempt = onlyAttempt.value_or(tuning_.retries);
    std::optional<Clock::duration> askAgainIn;
    for (int attempt = first; attempt <= lastAttempt; ++attempt) {
        if (!WaitUntil(notBefore, deadline, stop)) {
            break;
        }
        // Holds the time the slot was granted, or nothing when the deadline or a stop came first;
        // the same time goes back to Finish.
        const std::optional<Clock::time_point> startedAt = pacing_->Enter(key, deadline, stop);
        if (!startedAt) {
            if (attempt == 0 && !stop.stop_requested()) {
                // Never asked: the server's pacing, not the server, ran out the time.
                return UnknownEvidence(
                    Layer::Whois, Reason::RateLimited,
                    server.name + " not asked: its pacing allows no query in time");
            }
            // After an earlier exchange, a denied slot ends the loop, so that exchange's status is
            // reported.
            break;
        }
        auto queryDeadline = std::min(Clock::now() + tuning_.queryTimeout, deadline);
        WhoisReply reply =
            QueryWhois(server.endpoint, query, queryDeadline, stop, kWhoisAnswerCap, addressBook_);
        reply.status = StatusOfExchange(reply);
        last = reply.status;
        // Any status other than Refused means the server was reached at least once.
        everConnected = everConnected || reply.status != WhoisStatus::Refused;
        if (reply.status == WhoisStatus::Answered) {
            std::string matched;
            e.verdict = ClassifyAnswer(server, reply.answer, asciiDomain, unicodeDomain, &matched);
            e.reason = ReasonFor(e.verdict, matched);
            e.detail = server.name + " " + (matched.empty() ? "no pattern matched" : matched);
            // An answer read as rate limiting is reported to the board as RateLimited; any other
            // answer is reported as Good.
            pacing_->Finish(
                key, *startedAt,
                e.reason == Reason::RateLimited ? PacingOutcome::RateLimited : PacingOutcome::Good);
            return e;
        }
        pacing_->Finish(key, *startedAt, PaceOfFailure(reply.status, stop));
        // A cut answer is not retried, and neither is a stopped run or the last allowed attempt.
        if (reply.status == WhoisStatus::TooLong || stop.stop_requested() ||
            attempt >= tuning_.retries) {
            break;
        }
        // The back-off doubles with each attempt: with a retryBackoff of 1 s, attempts 0, 1 and 2
        // wait 1, 2 and 4 s.
        const Clock::duration backOff = tuning_.retryBackoff * (1 << attempt);
        notBefore = Clock::now() + backOff;
        // For Try, the back-off is not slept but handed to the caller. It is dropped if the next
        // turn would fall after the deadline.
        if (onlyAttempt && notBefore <= deadline) {
            askAgainIn = backOff;  // the caller asks again when the back-off is over
        }
    }
    e.verdict = Verdict::Unknown;
    // True only when every exchange was refused, including a name that did not resolve; if no
    // exchange ran, last is still TimedOut.
    e.serverUnreachable = !everConnected && last == WhoisStatus::Refused;
    switch (last) {
        case WhoisStatus::Refused:
            e.reason = Reason::Unreachable;
            break;
        case WhoisStatus::Reset:
            e.reason = Reason::ConnectionBroken;
            break;
        case WhoisStatus::TooLong:
            e.reason = Reason::UnreadableAnswer;
            break;
        // Answered never arrives here, because an answer returns above.
        case WhoisStatus::Answered:
        case WhoisStatus::TimedOut:
            e.reason = Reason::TimedOut;
            break;
    }
    e.detail = server.name + " " + std::string(WhoisStatusName(last));
    e.askAgainIn = askAgainIn;
    return e;
}

}  // namespace vorquel::availability
