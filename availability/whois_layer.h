// The WHOIS layer of the engine: a domain decided by one query to its
// registry's WHOIS server, paced per server, retried after a failure.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "availability/evidence.h"
#include "availability/pacing/pacing_board.h"
#include "availability/whois_address_book.h"
#include "availability/whois_referral.h"
#include "availability/whois_wording.h"

namespace vorquel::availability {

struct WhoisTuning {
    // Time allowed to one query, connection included.
    std::chrono::milliseconds queryTimeout{10'000};
    // Further tries after a time-out, refusal or broken connection; the k-th
    // waits retryBackoff * 2^(k-1) after the failure (and the server's interval).
    int retries = 2;
    std::chrono::milliseconds retryBackoff{1'000};
    // When set, every server is asked at this fixed interval, one query at a
    // time, instead of at the rate learned from its answers.
    std::optional<std::chrono::milliseconds> interval;
    // How server names are resolved; empty: the C library's resolver.
    WhoisAddressBook::Lookup resolve;
};

class WhoisLayer {
  public:
    // referral: where to ask for the server of a top-level domain the table
    // does not name; none: only the table's suffixes are served. pacing: how
    // fast each server is asked (shared with RDAP); null: a board of its own.
    WhoisLayer(WhoisDirectory directory, WhoisTuning tuning,
               std::optional<WhoisReferralOptions> referral = std::nullopt,
               std::shared_ptr<PacingBoard> pacing = nullptr);

    // The table names a server for the suffix (".com", ".com.cn"), or the
    // suffix is a top-level domain whose server IANA can name. A deeper suffix
    // the table does not name is not served: a ccTLD's second-level zones may
    // be run by another registry (.edu.cn, .ac.uk), whose names the TLD's
    // server does not hold, so its not-found would say nothing about them.
    bool Covers(std::string_view suffix) const;
    // Every suffix the table names a server for (".com"), sorted.
    std::vector<std::string> Suffixes() const;

    // asciiDomain: lower case A-label form; unicodeDomain: its UTF-8 form, or
    // empty when the same. Free only on the server's own not-found wording;
    // a rate limit, a time-out, a refusal, an over-long or unmatched answer
    // is Unknown, and so is the answer of a referred server whose wording the
    // table does not know. A domain that waited out its time at the server's
    // pacing is "rate limited". Safe to call from many threads; each server
    // is asked as fast as its pacing allows, and a rate-limit wording slows it
    // down. Returns promptly once stop is requested.
    Evidence Check(std::string_view asciiDomain, std::string_view unicodeDomain,
                   std::string_view suffix, Clock::time_point deadline, std::stop_token stop);
    // One try (the attempt-th, from 0) for a caller that schedules the tries
    // itself and so holds no thread through a back-off (the engine): a
    // passing failure with tries left and time for the back-off comes back
    // Unknown with askAgainIn set; anything else as Check gives it.
    Evidence Try(std::string_view asciiDomain, std::string_view unicodeDomain,
                 std::string_view suffix, Clock::time_point deadline, std::stop_token stop,
                 int attempt);

    // The pacing key of the table's server for the suffix; none when the
    // table names none (a referred server is known only once IANA is asked).
    std::optional<std::string> PacingKeyFor(std::string_view suffix) const;
    const std::shared_ptr<PacingBoard>& Pacing() const { return pacing_; }

  private:
    std::optional<PacingLimits> FixedLimits() const;
    std::string KeyOf(const WhoisServer& server) const;
    // The suffix's server (the table's, or the one IANA refers to), then Ask.
    Evidence Route(std::string_view asciiDomain, std::string_view unicodeDomain,
                   std::string_view suffix, std::optional<int> onlyAttempt,
                   Clock::time_point deadline, const std::stop_token& stop);
    // Every try (onlyAttempt none), waiting out each back-off; or the one try given.
    Evidence Ask(const WhoisServer& server, std::string_view asciiDomain,
                 std::string_view unicodeDomain, std::optional<int> onlyAttempt,
                 Clock::time_point deadline, const std::stop_token& stop);

    const WhoisDirectory directory_;
    const WhoisTuning tuning_;
    WhoisAddressBook addressBook_;
    std::shared_ptr<PacingBoard> pacing_;  // before referrals_, which asks it
    std::unique_ptr<WhoisReferrals> referrals_;
};

}  // namespace vorquel::availability
