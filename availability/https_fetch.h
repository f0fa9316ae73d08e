// The engine's one HTTP client (libcurl), for the RDAP queries and the
// bootstrap file's download: one GET, over https with certificates verified,
// or plain http to a loopback host only (fetch_target.h). A redirect is
// followed only when it stays on the first URL's host and may be fetched
// itself; an answer from anywhere else never counts. Each thread keeps its
// own connections alive between requests; a stop request ends a transfer at
// once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "availability/evidence.h"

namespace vorquel::availability {

struct FetchRequest {
    std::string url;
    std::vector<std::string> headers;  // "Accept: application/rdap+json"
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds attemptTimeout{15000};
    std::size_t bodyCap = 1 << 20;  // bytes of body read at most
    int maxRedirects = 5;
};

enum class FetchOutcome {
    Answered,          // an HTTP answer (any status) from the first URL's host
    TimedOut,          // this attempt took longer than attemptTimeout
    DeadlinePassed,    // the caller's deadline came first
    Stopped,           // the caller's stop came first
    Unreachable,       // the host could not be resolved or connected to
    RedirectOffHttps,  // a redirect to a URL that may not be fetched: not followed
    RedirectOffHost,   // a redirect to another host: not followed
    TooLong,           // the body is longer than bodyCap
    Failed,            // anything else (TLS, protocol, too many redirects)
};

struct FetchResult {
    FetchOutcome outcome = FetchOutcome::Failed;
    long status = 0;          // the last HTTP status seen (a refused redirect's too)
    std::string contentType;  // as sent, parameters included
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string error;  // what went wrong, or the refused redirect's Location

    // The value of the answer's header (name in lower case), when sent.
    std::optional<std::string> Header(std::string_view lowerName) const;
};

FetchResult HttpGet(const FetchRequest& request, Clock::time_point deadline,
                    const std::stop_token& stop);

}  // namespace vorquel::availability
