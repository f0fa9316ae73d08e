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

#include "availability/evidence.h"
#include "availability/server_gate.h"
#include "availability/whois_wording.h"

namespace vorquel::availability {

struct WhoisTuning {
    // Time allowed to one query, connection included.
    std::chrono::milliseconds queryTimeout{10'000};
    // Further tries after a time-out, refusal or broken connection; the k-th
    // waits retryBackoff * 2^(k-1) after the failure (and the server's interval).
    int retries = 2;
    std::chrono::milliseconds retryBackoff{1'000};
    // When set, replaces every server's interval from the data file.
    std::optional<std::chrono::milliseconds> interval;
};

class WhoisLayer {
  public:
    WhoisLayer(WhoisDirectory directory, WhoisTuning tuning);

    // The table names a server for the suffix (".com", ".com.cn").
    bool Covers(std::string_view suffix) const;

    // asciiDomain: lower case A-label form; unicodeDomain: its UTF-8 form, or
    // empty when the same. Free only on the server's own not-found wording;
    // a rate limit, a time-out, a refusal, an over-long or unmatched answer
    // is Unknown. Safe to call from many threads; each server sees one query
    // at a time, its interval apart. Returns promptly once stop is requested.
    Evidence Check(std::string_view asciiDomain, std::string_view unicodeDomain,
                   std::string_view suffix, Clock::time_point deadline, std::stop_token stop);

  private:
    ServerGate& GateOf(const WhoisEndpoint& endpoint);

    const WhoisDirectory directory_;
    const WhoisTuning tuning_;
    std::mutex gatesMutex_;
    std::map<std::pair<std::string, std::uint16_t>, std::unique_ptr<ServerGate>> gates_;
};

}  // namespace vorquel::availability
