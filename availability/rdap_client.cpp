#include "availability/rdap_client.h"

#include "availability/domain_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "availability/fetch_target.h"
#include "availability/rdap_reader.h"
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

// One easy handle in one multi handle per thread: the multi handle keeps the
// thread's connections to each registry alive between checks, and its poll can
// be woken from another thread when a stop is requested.
struct ThreadCurl {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    ThreadCurl() = default;
    ThreadCurl(const ThreadCurl&) = delete;
    ThreadCurl& operator=(const ThreadCurl&) = delete;
    ~ThreadCurl() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

ThreadCurl& CurlOfThisThread() {
    thread_local ThreadCurl curl;
    return curl;
}

struct Received {
    std::size_t cap = 0;
    bool overflow = false;
    std::string body;
    std::optional<std::string> retryAfter;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* arg) noexcept {
    auto* received = static_cast<Received*>(arg);
    const std::size_t n = size * count;
    if (received->body.size() + n > received->cap) {
        received->overflow = true;
        return 0;
    }
    try {
        received->body.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* arg) noexcept {
    auto* received = static_cast<Received*>(arg);
    const std::size_t n = size * count;
    try {
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            received->retryAfter.reset();  // a new response (after a redirect) begins
            received->body.clear();
            return n;
        }
        constexpr std::string_view kName = "retry-after:";
        if (line.size() > kName.size() && BareLowerName(line.substr(0, kName.size())) == kName) {
            std::string_view value = line.substr(kName.size());
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
                value.remove_prefix(1);
            }
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
                value.remove_suffix(1);
            }
            received->retryAfter = std::string(value);
        }
    } catch (...) {
        return 0;
    }
    return n;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

enum class Ending { Finished, TimedOut, Stopped };

struct Fetched {
    Ending ending = Ending::Finished;
    CURLcode code = CURLE_OK;
    long status = 0;
    Received received;
};

Fetched Fetch(const std::string& url, const FetchTarget& target, const RdapOptions& options,
              Clock::time_point deadline, const std::stop_token& stop) {
    Fetched fetched;
    fetched.received.cap = options.bodyCap;
    ThreadCurl& curl = CurlOfThisThread();
    if (curl.multi == nullptr || curl.easy == nullptr) {
        fetched.code = CURLE_OUT_OF_MEMORY;
        return fetched;
    }
    CURL* easy = curl.easy;
    curl_easy_reset(easy);
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Accept: application/rdap+json"));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto attempt = std::max<long long>(1, std::min(options.attemptTimeout, left).count());
    const auto connect = std::max<long long>(1, std::min(options.connectTimeout, left).count());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "vorquel/1.0");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, target.https ? "https" : "http");
    // RDAP services may redirect (RFC 7480 section 5.2), but never off HTTPS.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(attempt));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fetched.received);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &fetched.received);

    if (curl_multi_add_handle(curl.multi, easy) != CURLM_OK) {
        fetched.code = CURLE_FAILED_INIT;
        return fetched;
    }
    {
        CURLM* multi = curl.multi;
        std::stop_callback wakeOnStop(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            int running = 0;
            curl_multi_perform(curl.multi, &running);
            int queued = 0;
            bool done = false;
            while (CURLMsg* message = curl_multi_info_read(curl.multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    fetched.code = message->data.result;
                    done = true;
                }
            }
            if (done) {
                break;
            }
            if (stop.stop_requested()) {
                fetched.ending = Ending::Stopped;
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                fetched.ending = Ending::TimedOut;
                break;
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            curl_multi_poll(curl.multi, nullptr, 0,
                            static_cast<int>(std::min<long long>(wait.count(), 1000)), nullptr);
        }
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_multi_remove_handle(curl.multi, easy);
    return fetched;
}

std::once_flag curlReady;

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
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::filesystem::path file = options_.bootstrapFile.empty()
                                           ? FindDataFile("rdap-bootstrap.json")
                                           : std::filesystem::path(options_.bootstrapFile);
    bootstrap_ = RdapBootstrap::Load(file, &loadError_);
    if (bootstrap_) {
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
    const std::string url = *base + "domain/" + domain;
    const std::optional<FetchTarget> target = ParseFetchTarget(url);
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
        Fetched fetched = Fetch(url, *target, options_, deadline, stop);
        if (fetched.ending == Ending::Stopped) {
            gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
            return Unknown("stopped", "the check was stopped");
        }
        if (fetched.ending == Ending::TimedOut) {
            gate.Report(HostGate::Outcome::Trouble, startedAt, std::nullopt);
            return Unknown("timed out",
                           "no answer from " + target->hostPort + " before the deadline");
        }
        bool tryAgain = false;
        switch (fetched.code) {
            case CURLE_OK:
                evidence = ReadRdapAnswer({fetched.status, std::move(fetched.received.body),
                                           std::move(fetched.received.retryAfter)},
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
            case CURLE_OPERATION_TIMEDOUT:
                gate.Report(HostGate::Outcome::Trouble, startedAt, std::nullopt);
                evidence = Unknown("timed out", "no answer from " + target->hostPort);
                tryAgain = true;
                break;
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("server unreachable", curl_easy_strerror(fetched.code), true);
            case CURLE_UNSUPPORTED_PROTOCOL:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                if (fetched.status >= 300 && fetched.status <= 399) {
                    return Unknown("redirect off https",
                                   "HTTP " + std::to_string(fetched.status) + " to a plain URL");
                }
                return Unknown("error", curl_easy_strerror(fetched.code));
            case CURLE_WRITE_ERROR:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("bad answer", fetched.received.overflow
                                                 ? "the answer is longer than the cap"
                                                 : curl_easy_strerror(fetched.code));
            default:
                gate.Report(HostGate::Outcome::Other, startedAt, std::nullopt);
                return Unknown("error", curl_easy_strerror(fetched.code));
        }
        if (!tryAgain) {
            return evidence;
        }
    }
    return evidence;
}

}  // namespace vorquel::availability
