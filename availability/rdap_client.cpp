/*
 * Answers one RDAP domain query. It finds a base URL for the suffix, first from the options' own
 * map and then from the bootstrap. It fetches base + "domain/" + name over https and turns the
 * answer into Evidence through ReadRdapAnswer. Each attempt passes through a PacingBoard keyed by
 * protocol and host:port: Enter waits for a slot, and every fetch that started is reported back
 * through Finish with its outcome. Attempts repeat only for per-attempt timeouts and 5xx answers
 * that leave the verdict Unknown.
 */
#include "availability/rdap_client.h"

#include "availability/domain_text.h"

#include <algorithm>
#include <cctype>

#include "availability/fetch_target.h"
#include "availability/https_fetch.h"
#include "availability/rdap_reader.h"
#include "runtime/data_files.h"

namespace vorquel::availability {

namespace {

// Tags every failure from this client with Layer::Rdap.
Evidence Unknown(Reason reason, std::string detail, bool unreachable = false) {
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
      }()),
      pacing_(options_.pacing ? options_.pacing : std::make_shared<PacingBoard>()) {
    // A given bootstrap is used as is, and no file is read.
    if (options_.bootstrap) {
        bootstrap_ = options_.bootstrap;
        return;
    }
    const std::filesystem::path file = options_.bootstrapFile.empty()
                                           ? FindDataFile("rdap-bootstrap.json")
                                           : std::filesystem::path(options_.bootstrapFile);
    // On failure bootstrap_ stays null and loadError_ keeps the reason. The options' own base URLs
    // still work.
    if (std::optional<RdapBootstrap> loaded = RdapBootstrap::Load(file, &loadError_)) {
        bootstrap_ = std::make_shared<const RdapBootstrap>(std::move(*loaded));
        loadError_.clear();
    }
}

RdapClient::~RdapClient() = default;

std::optional<std::string> RdapClient::BaseUrlFor(std::string_view suffix) const {
    const std::string plain = BareLowerName(suffix);
    // Option entries must match the suffix exactly, while the bootstrap matches the longest
    // ending. So an option for "cn" does not cover "com.cn", but a bootstrap "cn" entry would.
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

// Options and bootstrap may list the same suffix, so the merged list is sorted and duplicates are
// removed.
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

// Returns nullopt under the same two conditions that make Check refuse before fetching: no base
// URL, or a URL MayFetch rejects.
std::optional<std::string> RdapClient::PacingKeyFor(std::string_view suffix) const {
    const std::optional<std::string> base = BaseUrlFor(suffix);
    if (!base) {
        return std::nullopt;
    }
    const std::optional<FetchTarget> target = ParseFetchTarget(*base);
    if (!target || !MayFetch(*target)) {
        return std::nullopt;
    }
    return PacingKey(PacingProtocol::Rdap, target->hostPort);
}

// Uses the same key form as Check, so host must be given as the hostPort that ParseFetchTarget
// yields.
double RdapClient::RateOf(std::string_view host) const {
    return pacing_->RateOf(PacingKey(PacingProtocol::Rdap, host));
}

Evidence RdapClient::Check(std::string_view asciiDomain, std::string_view suffix,
                           Clock::time_point deadline, std::stop_token stop) {
    const std::string domain = BareLowerName(asciiDomain);
    const std::optional<std::string> base = BaseUrlFor(suffix);
    if (!base) {
        return Unknown(Reason::NotCovered, "no RDAP service for ." + BareLowerName(suffix));
    }
    FetchRequest request;
    request.url = *base + "domain/" + domain;
    request.headers = {"Accept: application/rdap+json"};
    request.connectTimeout = options_.connectTimeout;
    request.attemptTimeout = options_.attemptTimeout;
    request.bodyCap = options_.bodyCap;
    const std::optional<FetchTarget> target = ParseFetchTarget(request.url);
    // The full query URL is checked, domain included, not only the base.
    if (!target || !MayFetch(*target)) {
        return Unknown(Reason::NotCovered, "not an https URL: " + *base);
    }
    const std::string key = PacingKey(PacingProtocol::Rdap, target->hostPort);
    auto report = [&](Clock::time_point startedAt, PacingOutcome outcome,
                      std::optional<Clock::duration> retryAfter = std::nullopt) {
        pacing_->Finish(key, startedAt, outcome, retryAfter);
    };

    Evidence evidence = Unknown(Reason::TimedOut, "no attempt before the deadline");
    // A setting of zero or less still makes one attempt.
    for (int attempt = 1; attempt <= std::max(1, options_.attempts); ++attempt) {
        if (stop.stop_requested()) {
            return Unknown(Reason::Stopped, "the check was stopped");
        }
        // Blocks until the host's pace allows a query, or until the deadline or a stop. The
        // returned start time goes back to Finish.
        const std::optional<Clock::time_point> entered = pacing_->Enter(key, deadline, stop);
        if (!entered) {
            if (stop.stop_requested()) {
                return Unknown(Reason::Stopped, "the check was stopped");
            }
            // A retry that cannot get a slot returns the previous attempt's result rather than a
            // pacing reason.
            if (attempt > 1) {
                return evidence;
            }
            return Unknown(Reason::RateLimited,
                           "paced: " + target->hostPort + " takes no query before the deadline");
        }
        const Clock::time_point startedAt = *entered;
        FetchResult fetched = HttpGet(request, deadline, stop);
        const std::string status = "HTTP " + std::to_string(fetched.status);
        bool tryAgain = false;
        switch (fetched.outcome) {
            case FetchOutcome::Answered:
                // Body and content type are moved out, because this case uses nothing else of
                // fetched afterwards.
                evidence =
                    ReadRdapAnswer({fetched.status, std::move(fetched.body),
                                    fetched.Header("retry-after"), std::move(fetched.contentType)},
                                   domain, std::chrono::system_clock::now());
                // A 429 tells the board to slow down and is not retried here; its evidence is
                // returned.
                if (fetched.status == 429) {
                    report(startedAt, PacingOutcome::RateLimited, evidence.retryAfter);
                } else if (fetched.status >= 500) {
                    // 503 is how many servers say they are overloaded; other 5xx
                    // answers say nothing of the pace.
                    report(
                        startedAt,
                        fetched.status == 503 ? PacingOutcome::RateLimited : PacingOutcome::Neutral,
                        evidence.retryAfter);
                    // A 5xx is retried only when ReadRdapAnswer could not reach a verdict from it.
                    tryAgain = evidence.verdict == Verdict::Unknown;
                } else {
                    report(startedAt, PacingOutcome::Good);
                }
                break;
            case FetchOutcome::Stopped:
                // Every attempt that entered reports to Finish, even one that was stopped, so the
                // board's count of open queries stays balanced.
                report(startedAt, PacingOutcome::Neutral);
                return Unknown(Reason::Stopped, "the check was stopped");
            // The overall deadline ends the check. A single attempt's timeout, below, counts
            // against the host's pace and is retried.
            case FetchOutcome::DeadlinePassed:
                report(startedAt, PacingOutcome::Neutral);
                return Unknown(Reason::TimedOut,
                               "no answer from " + target->hostPort + " before the deadline");
            case FetchOutcome::TimedOut:
                report(startedAt, PacingOutcome::TimedOut);
                evidence = Unknown(Reason::TimedOut, "no answer from " + target->hostPort);
                tryAgain = true;
                break;
            case FetchOutcome::Unreachable:
                report(startedAt, PacingOutcome::Neutral);
                // The last argument marks the server as unreachable, unlike the other unknowns.
                return Unknown(Reason::ServerUnreachable, fetched.error, true);
            case FetchOutcome::RedirectOffHttps:
                report(startedAt, PacingOutcome::Neutral);
                return Unknown(Reason::RedirectOffHttps,
                               status + " to " + fetched.error.substr(0, 200));
            case FetchOutcome::RedirectOffHost:
                report(startedAt, PacingOutcome::Neutral);
                return Unknown(Reason::RedirectOffHost,
                               status + " to " + fetched.error.substr(0, 200));
            case FetchOutcome::TooLong:
                report(startedAt, PacingOutcome::Neutral);
                return Unknown(Reason::BadAnswer, "the answer is longer than the cap");
            case FetchOutcome::Failed:
                report(startedAt, PacingOutcome::Neutral);
                return Unknown(Reason::FetchError, fetched.error);
        }
        if (!tryAgain) {
            return evidence;
        }
    }
    // After the last attempt, the evidence from that attempt is returned, whether a timeout or a
    // 5xx.
    return evidence;
}

}  // namespace vorquel::availability
