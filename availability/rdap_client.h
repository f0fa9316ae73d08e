// The RDAP layer: asks the registry's RDAP service about one domain.
//
// "GET {base}domain/{name}" with "Accept: application/rdap+json" through the
// engine's HTTP client (https_fetch.h: https, plain http only to loopback,
// redirects followed on the base URL's host only). The base URL comes from a per-suffix override or
// the bundled bootstrap file. Each registry host is paced by the shared pacing board
// (pacing/pacing_board.h), which learns how fast the host may be asked: a 429 (and its
// Retry-After), a 503 or a time-out slows the host down, good answers speed it up. 5xx answers
// and time-outs are tried again, a few times within the caller's deadline.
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
#include "availability/rdap_bootstrap.h"

namespace vorquel::availability {

struct RdapOptions {
    // The bootstrap in use (rdap_bootstrap_store.h); when null, read from
    // bootstrapFile, or else the bundled data file rdap-bootstrap.json.
    std::shared_ptr<const RdapBootstrap> bootstrap;
    std::string bootstrapFile;
    // Suffix ("com"; a leading dot and capitals are ignored) -> base URL,
    // ahead of the bootstrap file. http:// only for loopback hosts.
    std::map<std::string, std::string, std::less<>> baseUrls;
    // One attempt's limits (the caller's deadline bounds them further).
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds attemptTimeout{15000};
    // Attempts for 5xx answers and time-outs.
    int attempts = 3;
    // How fast each host is asked; when null, a board of the client's own with
    // the built-in limits.
    std::shared_ptr<PacingBoard> pacing;
    // Bytes of body read at most; a longer answer is Unknown.
    std::size_t bodyCap = 1 << 20;
};

class RdapClient {
  public:
    explicit RdapClient(RdapOptions options);
    ~RdapClient();
    RdapClient(const RdapClient&) = delete;
    RdapClient& operator=(const RdapClient&) = delete;

    // false when the bootstrap file could not be read; the reason in LoadError().
    // Overrides work even then.
    bool Loaded() const { return loadError_.empty(); }
    const std::string& LoadError() const { return loadError_; }

    bool Covers(std::string_view suffix) const;
    // Every suffix with a base URL (lower case, no leading dot), sorted.
    std::vector<std::string> CoveredSuffixes() const;

    // Taken ("registered", "reserved"), Free ("not found"), or Unknown ("rate
    // limited" with retryAfter, "server error", "timed out", "server
    // unreachable" with serverUnreachable, "redirect off https", "bad answer",
    // "not covered", "stopped"). Safe from many threads at once; returns soon
    // after stop is requested.
    Evidence Check(std::string_view asciiDomain, std::string_view suffix,
                   Clock::time_point deadline, std::stop_token stop);

    // The pacing key of the host that answers for the suffix; none when no
    // host does. The engine queues the suffix's domains under it.
    std::optional<std::string> PacingKeyFor(std::string_view suffix) const;
    // The current rate of a host ("rdap.verisign.com" or "127.0.0.1:8080"), for tests and logs.
    double RateOf(std::string_view host) const;

  private:
    std::optional<std::string> BaseUrlFor(std::string_view suffix) const;

    const RdapOptions options_;
    std::shared_ptr<const RdapBootstrap> bootstrap_;
    std::string loadError_;
    std::shared_ptr<PacingBoard> pacing_;
};

}  // namespace vorquel::availability
