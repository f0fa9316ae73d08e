#include "availability/rdap_client.h"

#include "availability/domain_text.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "availability/fetch_target.h"
#include "availability/https_fetch.h"
#include "availability/rdap_reader.h"
#include "availability/rdap_reasons.h"
#include "runtime/data_files.h"

namespace vorquel::availability {

// Pacing of one registry host, shared by every caller.
class RdapClient::HostGate {
  public:
    enum class Outcome { Answered, RateLimited, Trouble, Other };

    explicit HostGate(const RdapOptions& options)
        : floor_(std::max(options.pacingFloor, std::chrono::milliseconds(0))),
          ceiling_(std::max<Clock::duration>(options.pacingCeiling, floor_)),
          goodRunToShrink_(std::max(1, options.goodRunToShrink)),
          interval_(floor_) {}

    // Waits for the host's next start; false (nothing may be sent) when that
    // lies past the deadline or the stop comes first. *startedAt: when the
    // caller may send.
    bool Enter(Clock::time_point deadline, const std::stop_token& stop,
               Clock::time_point* startedAt) {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = Clock::now();
            if (now >= nextStart_) {
                nextStart_ = now + interval_;
                *startedAt = now;
                return true;
            }
            if (nextStart_ > deadline || stop.stop_requested()) {
                return false;
            }
            // Until that start comes, or a report moves it, or the stop.
            const auto wakeAt = nextStart_;
            const auto seen = reports_;
            changed_.wait_until(lock, stop, wakeAt, [&] { return reports_ != seen; });
        }
    }

    void Report(Outcome outcome, Clock::time_point startedAt,
                std::optional<Clock::duration> retryAfter) {
        {
            std::lock_guard lock(mutex_);
            ++reports_;
            const auto now = Clock::now();
            switch (outcome) {
                case Outcome::Answered:
                    if (++goodRun_ >= goodRunToShrink_) {
                        interval_ = std::max(floor_, interval_ / 2);
                        goodRun_ = 0;
                    }
                    break;
                case Outcome::RateLimited: {
                    goodRun_ = 0;
                    // Answers to requests sent before the last slow-down slow down no further:
                    // a burst of 429s to requests already in flight doubles the interval once.
                    if (startedAt >= lastSlowDown_) {
                        interval_ = std::clamp<Clock::duration>(
                            std::max<Clock::duration>(interval_ * 2,
                                                      retryAfter.value_or(Clock::duration{})),
                            floor_, ceiling_);
                        lastSlowDown_ = now;
                    }
                    auto wait = std::max<Clock::duration>(interval_,
                                                          retryAfter.value_or(Clock::duration{}));
                    nextStart_ = std::max(nextStart_, now + wait);
                    break;
                }
                case Outcome::Trouble:
                    goodRun_ = 0;
                    nextStart_ = std::max(nextStart_, now + interval_);
                    break;
                case Outcome::Other:
                    break;
            }
        }
        changed_.notify_all();
    }

    std::chrono::milliseconds Interval() const {
        std::lock_guard lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(interval_);
    }

  private:
    const Clock::duration floor_;
    const Clock::duration ceiling_;
    const int goodRunToShrink_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Clock::duration interval_;
    Clock::time_point nextStart_{};
    Clock::time_point lastSlowDown_{};
    int goodRun_ = 0;
    std::uint64_t reports_ = 0;  // counts reports, so that waiters see the start move
};

namespace {

Evidence Unknown(std::string_view reason, std::string detail, bool unreachable = false) {
    return UnknownEvidence(Layer::Rdap, reason, std::move(detail), unreachable);
}

}  // namespace

RdapClient::RdapClient(RdapOptions options)
    : options_([&] {
          decltype(options.baseUrls) plain;
          for (auto& [suffix, url] : options.baseUrls) {
              plain[BareLowerName(suffix)] = url.empty() || url.back() == '/' ? url : url + "/";
          }
          options.baseUrls = std::move(plain);
          return std::move(options);
      }()) {
    if (options_.bootstrap) {
        bootstrap_ = options_.bootstrap;
        return;
    }
    const std::filesystem::path file = options_.bootstrapFile.empty()
                                           ? FindDataFile("rdap-bootstrap.json")
                                           : std::filesystem::path(options_.bootstrapFile);
    if (std::optional<RdapBootstrap> loaded = RdapBootstrap::Load(file, &loadError_)) {
        bootstrap_ = std::make_shared<const RdapBootstrap>(std::move(*loaded));
        loadError_.clear();
    }
}

RdapClient::~RdapClient() = default;

std::optional<std::string> RdapClient::BaseUrlFor(std::string_view suffix) const {
    const std::string plain = BareLowerName(suffix);
    if (auto it = options_.baseUrls.find(plain); it != options_.baseUrls.end()) {
        return it->second;
    }
    if (bootstrap_) {
        return bootstrap_->BaseUrlFor(plain);
    }
    return std::nullopt;
}

bool RdapClient::Covers(std::string_view suffix) const {
    return BaseUrlFor(suffix).has_value();
}

std::vector<std::string> RdapClient::CoveredSuffixes() const {
    std::vector<std::string> suffixes;
    for (const auto& [suffix, url] : options_.baseUrls) {
        suffixes.push_back(suffix);
    }
    if (bootstrap_) {
        for (const std::string& entry : bootstrap_->Entries()) {
            suffixes.push_back(entry);
        }
    }
    std::sort(suffixes.begin(), suffixes.end());
    suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
    return suffixes;
}

RdapClient::HostGate& RdapClient::GateFor(const std::string& host) {
    std::lock_guard lock(gatesMutex_);
    auto& gate = gates_[host];
    if (!gate) {
        gate = std::make_unique<HostGate>(options_);
    }
    return *gate;
}

std::chrono::milliseconds RdapClient::IntervalOf(std::string_view host) const {
    std::lock_guard lock(gatesMutex_);
    auto it = gates_.find(host);
    return it == gates_.end() ? options_.pacingFloor : it->second->Interval();
}

Evidence RdapClient::Check(std::string_view asciiDomain, std::string_view suffix,
                           Clock::time_point deadline, std::stop_token stop) {
    const std::string domain = BareLowerName(asciiDomain);
    const std::optional<std::string> base = BaseUrlFor(suffix);
    if (!base) {
        return Unknown("not covered", "no RDAP service for ." + BareLowerName(suffix));
    }
    FetchRequest request;
    request.url = *base + "domain/" + domain;
    request.headers = {"Accept: application/rdap+json"};
    request.connectTimeout = options_.connectTimeout;
    request.attemptTimeout = options_.attemptTimeout;
    request.bodyCap = options_.bodyCap;
    const std::optional<FetchTarget> target = ParseFetchTarget(request.url);
    if (!target || !MayFetch(*target)) {
        return Unknown("not covered", "not an https URL: " + *base);
    }
    HostGate& gate = GateFor(target->hostPort);

    Evidence evidence = Unknown("timed out", "no attempt before the deadline");
    for (int attempt = 1; attempt <= std::max(1, options_.attempts); ++attempt) {
        if (stop.stop_requested()) {
            return Unknown("stopped", "the check was stopped");
        }
        Clock::time_point startedAt;
        if (!gate.Enter(deadline, stop, &startedAt)) {
            if (stop.stop_requested()) {
                return Unknown("stopped", "the check was stopped");
            }
            if (attempt > 1) {
                return evidence;
            }
            return Unknown("rate limited",
                           "paced: " + target->hostPort + " takes no query before the deadline");
        }
        FetchResult fetched = HttpGet(request, deadline, stop);
        const std::string status = "HTTP " + std::to_string(fetched.status);
        bool tryAgain = false;
        switch (fetched.outcome) {
            case FetchOutcome::Answered:
                evidence =
                    ReadRdapAnswer({fetched.status, std::move(fetched.body),
                                    fetched.Header("retry-after"), std::move(fetched.contentType)},
                                   domain, std::chrono::system_clock::now());
                if (evidence.verdict != Verdict::Unknown) {
                    gate.Report(HostGate::Outcome::Answered, startedAt, std::nullopt);
                } else if (fetched.status == 429) {
                    gate.Report(HostGate::Outcome::RateLimited, startedAt, evidence.retryAfter);
                } else if (fetched.status >= 500) {
                    gate.Report(HostGate::Outcome::Trouble, startedAt, std::nullopt);
                    tryAgain = true;
                } else {
                    gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                }
                break;
            case FetchOutcome::Stopped:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("stopped", "the check was stopped");
            case FetchOutcome::DeadlinePassed:
                gate.Report(HostGate::Outcome::Trouble, startedAt, std::nullopt);
                return Unknown("timed out",
                               "no answer from " + target->hostPort + " before the deadline");
            case FetchOutcome::TimedOut:
                gate.Report(HostGate::Outcome::Trouble, startedAt, std::nullopt);
                evidence = Unknown("timed out", "no answer from " + target->hostPort);
                tryAgain = true;
                break;
            case FetchOutcome::Unreachable:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("server unreachable", fetched.error, true);
            case FetchOutcome::RedirectOffHttps:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown(kRdapRedirectOffHttps,
                               status + " to " + fetched.error.substr(0, 200));
            case FetchOutcome::RedirectOffHost:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown(kRdapRedirectOffHost,
                               status + " to " + fetched.error.substr(0, 200));
            case FetchOutcome::TooLong:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("bad answer", "the answer is longer than the cap");
            case FetchOutcome::Failed:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("error", fetched.error);
        }
        if (!tryAgain) {
            return evidence;
        }
    }
    return evidence;
}

}  // namespace vorquel::availability
