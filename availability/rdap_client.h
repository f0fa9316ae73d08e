// The RDAP layer: asks the registry's RDAP service about one domain.
//
// "GET {base}domain/{name}" with "Accept: application/rdap+json" through the
// engine's HTTP client (https_fetch.h: https, plain http only to loopback,
// redirects followed on the base URL's host only). The base URL comes from a per-suffix override or
// the bundled bootstrap file. Each registry host has one pacing gate shared by all callers: request
// starts are spaced by the host's interval, a 429 doubles it (to at least the Retry-After), a run
// of good answers halves it back toward its floor. 5xx answers and time-outs are tried again, a few
// times within the caller's deadline.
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
    // The least interval between two request starts at one host, and the most
    // a run of 429s may stretch it to.
    std::chrono::milliseconds pacingFloor{100};
    std::chrono::milliseconds pacingCeiling{60000};
    // Good answers in a row that halve the interval.
    int goodRunToShrink = 8;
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

    // The current interval of a host ("rdap.verisign.com" or "127.0.0.1:8080"), for tests and logs.
    std::chrono::milliseconds IntervalOf(std::string_view host) const;

    class HostGate;

  private:
    std::optional<std::string> BaseUrlFor(std::string_view suffix) const;
    HostGate& GateFor(const std::string& host);

    const RdapOptions options_;
    std::shared_ptr<const RdapBootstrap> bootstrap_;
    std::string loadError_;

    mutable std::mutex gatesMutex_;
    std::map<std::string, std::unique_ptr<HostGate>, std::less<>> gates_;
};

}  // namespace vorquel::availability
