// Live mode of the check service: each ticked domain is decided by a query
// to its registry's WHOIS server.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/availability.h"
#include "service/live/answer_cache.h"
#include "service/live/server_gate.h"
#include "service/live/whois_directory.h"

namespace vorquel::checkd {

struct LiveTuning {
    // Time allowed to one query, connection included.
    std::chrono::milliseconds queryTimeout{10'000};
    // Time allowed to one whole Check; what is not decided by then is Unknown.
    std::chrono::milliseconds pageTimeout{60'000};
    // Further tries after a time-out, refusal or broken connection; the k-th
    // waits retryBackoff * 2^(k-1) after the failure (and the server's interval).
    int retries = 2;
    std::chrono::milliseconds retryBackoff{1'000};
    // When set, replaces every server's interval from the data file.
    std::optional<std::chrono::milliseconds> interval;
};

class LiveAvailability : public AvailabilitySource {
  public:
    LiveAvailability(WhoisDirectory directory, LiveTuning tuning,
                     std::shared_ptr<AnswerCache> cache = std::make_shared<AnswerCache>());

    // Cached answers come back at once. The others are asked concurrently,
    // one thread per domain; each waits for its server's gate.
    std::vector<Availability> Check(std::string_view name,
                                    const std::vector<std::string>& suffixes) override;

  private:
    Availability Ask(const WhoisServer& server, const std::string& domain,
                     const std::string& unicodeDomain, ServerGate::Clock::time_point deadline);
    ServerGate& GateOf(const WhoisEndpoint& endpoint);

    const WhoisDirectory directory_;
    const LiveTuning tuning_;
    std::shared_ptr<AnswerCache> cache_;
    std::mutex gatesMutex_;
    std::map<std::pair<std::string, std::uint16_t>, std::unique_ptr<ServerGate>> gates_;
};

}  // namespace vorquel::checkd
