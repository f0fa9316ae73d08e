// The WHOIS server of a top-level domain the bundled table does not know, as
// IANA names it: its WHOIS server answers a query for the TLD with a
// "refer:" line. Each answer is kept a week, in memory and, when a file is
// given, on disk for the next runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "availability/pacing/pacing_board.h"
#include "availability/whois_address_book.h"
#include "availability/whois_client.h"

namespace vorquel::availability {

inline constexpr std::string_view kIanaWhoisHost = "whois.iana.org";
// The file of kept referrals, in the cache folder.
inline constexpr std::string_view kWhoisReferralsFileName = "whois-referrals.tsv";

struct WhoisReferralOptions {
    WhoisEndpoint iana{std::string(kIanaWhoisHost), 43};
    // Where referrals are kept between runs; empty: in memory only.
    std::string file;
    std::chrono::hours keep{24 * 7};
    std::chrono::milliseconds queryTimeout{10'000};
};

struct Referral {
    enum class Status {
        Referred,     // server holds the TLD's WHOIS server
        NoServer,     // IANA answered and names none (or no such TLD)
        RateLimited,  // the query waited out its time at IANA's pacing
        Failed,       // IANA could not be asked: detail says why
    };
    Status status = Status::Failed;
    WhoisEndpoint server;
    std::string detail;
};

// The host of IANA's "refer:" line, lower case; empty when the answer has
// none (or an empty one); nullopt when it names something that is no host name.
std::optional<std::string> ReadIanaReferral(std::string_view answer);

class WhoisReferrals {
  public:
    using Clock = std::chrono::steady_clock;

    // IANA's server is paced on the board like every other (its key from
    // WhoisPacingKey); the board must outlive the referrals.
    WhoisReferrals(WhoisReferralOptions options, WhoisAddressBook& addressBook,
                   PacingBoard& pacing);

    // tld: one label in lower-case A-label form, without a dot ("io").
    // Asks IANA at most once at a time for a TLD; callers asking meanwhile
    // wait for that answer. Safe to call from many threads.
    Referral Find(const std::string& tld, Clock::time_point deadline, std::stop_token stop);

  private:
    struct Known {
        std::string host;  // empty: IANA names no server
        std::chrono::system_clock::time_point asked;
    };
    void LoadFileOnce();  // with mutex_ held
    void SaveFile();      // with mutex_ held
    Referral Ask(const std::string& tld, Clock::time_point deadline, std::stop_token stop);

    const WhoisReferralOptions options_;
    WhoisAddressBook& addressBook_;
    PacingBoard& pacing_;
    const std::string pacingKey_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool loaded_ = false;
    std::map<std::string, Known> known_;
    std::map<std::string, bool> asking_;  // TLDs whose query is under way
};

}  // namespace vorquel::availability
