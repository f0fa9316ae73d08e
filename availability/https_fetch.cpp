/*
 * Performs one HTTP GET with libcurl and follows redirects by hand. HttpGet checks each URL with
 * ParseFetchTarget and MayFetch, then calls FetchOnce for each hop. FetchOnce drives the thread's
 * easy handle through the thread's multi handle until the transfer ends, the deadline passes or a
 * stop is requested. The OnBody and OnHeader callbacks fill a Received record, which caps the body
 * and the headers kept, and its contents become the FetchResult.
 */
#include "availability/https_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "availability/domain_text.h"
#include "availability/fetch_target.h"

namespace vorquel::availability {
namespace {

// One easy handle in one multi handle per thread: the multi handle keeps the
// thread's connections to each host alive between requests, and its poll can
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

// curl_global_init runs once per process, before any thread creates its handles. Each thread then
// gets its own ThreadCurl, freed when the thread ends, so no handle is used by two threads.
ThreadCurl& CurlOfThisThread() {
    static std::once_flag ready;
    std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_local ThreadCurl curl;
    return curl;
}

// cap is the most body bytes allowed (bodyCap). overflow records that OnBody refused data because
// of the cap, which is how a write error is told apart from other failures.
struct Received {
    std::size_t cap = 0;
    bool overflow = false;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

constexpr std::size_t kHeadersKept = 100;

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* arg) noexcept {
    auto* received = static_cast<Received*>(arg);
    const std::size_t n = size * count;
    // Returning fewer bytes than offered makes libcurl end with CURLE_WRITE_ERROR. With a cap of
    // 1,048,576, a 1,048,000-byte body and a 1,000-byte chunk, 1,049,000 exceeds the cap and the
    // chunk is refused.
    if (received->body.size() + n > received->cap) {
        received->overflow = true;
        return 0;
    }
    // An exception must not cross libcurl's C frames, so a failed append ends the transfer as a
    // write error with overflow unset, which FetchOnce maps to Failed.
    try {
        received->body.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* arg) noexcept {
    auto* received = static_cast<Received*>(arg);
    const std::size_t n = size * count;
    try {
        const std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            received->headers.clear();  // a new answer (after a 100 Continue) begins
            received->body.clear();
            return n;
        }
        // Lines without a colon, such as the blank line that ends the headers, are skipped. For
        // the rest, the name is lowercased and both sides are trimmed, so "Content-Type: a/b\r\n"
        // is kept as ("content-type", "a/b").
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && received->headers.size() < kHeadersKept) {
            received->headers.emplace_back(LowerAscii(Trimmed(line.substr(0, colon))),
                                           std::string(Trimmed(line.substr(colon + 1))));
        }
    } catch (...) {
        return 0;
    }
    return n;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer, no redirect followed. A 3xx leaves its Location in *location.
FetchResult FetchOnce(const FetchRequest& request, const std::string& url,
                      const FetchTarget& target, Clock::time_point deadline,
                      const std::stop_token& stop, std::string* location) {
    FetchResult result;
    Received received;
    received.cap = request.bodyCap;
    ThreadCurl& curl = CurlOfThisThread();
    if (curl.multi == nullptr || curl.easy == nullptr) {
        result.error = "out of memory";
        return result;
    }
    CURL* easy = curl.easy;
    curl_easy_reset(easy);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& header : request.headers) {
        // Once the list exists, curl_slist_append returns the same head. Releasing before reset
        // keeps the unique_ptr from freeing the list it takes back, and a null return leaves the
        // old list owned and freed.
        curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
        if (longer == nullptr) {
            result.error = "out of memory";
            return result;
        }
        headers.release();
        headers.reset(longer);
    }
    // Both timeouts are clipped to what is left before the deadline and kept at 1 ms or more,
    // since 0 means no timeout to libcurl. With 15,000 ms per attempt and 4,000 ms left, the
    // attempt gets 4,000 ms; once the deadline has passed, it gets 1 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto attempt = std::max<long long>(1, std::min(request.attemptTimeout, left).count());
    const auto connect = std::max<long long>(1, std::min(request.connectTimeout, left).count());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "vorquel/1.0");
    // NOSIGNAL keeps libcurl's timeouts from using signals, which matters with many threads
    // fetching at once. An empty ACCEPT_ENCODING offers every encoding libcurl can decode, so
    // OnBody receives decoded bytes.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Only the URL's own scheme is allowed and nothing is followed here, so every hop goes through
    // HttpGet's checks.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, target.https ? "https" : "http");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(attempt));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);

    if (curl_multi_add_handle(curl.multi, easy) != CURLM_OK) {
        result.error = "cannot start the transfer";
        return result;
    }
    CURLcode code = CURLE_OK;
    bool ended = false;
    {
        CURLM* multi = curl.multi;
        std::stop_callback wakeOnStop(stop, [multi] { curl_multi_wakeup(multi); });
        for (;;) {
            int running = 0;
            curl_multi_perform(curl.multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(curl.multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    code = message->data.result;
                    ended = true;
                }
            }
            if (ended) {
                break;
            }
            if (stop.stop_requested()) {
                result.outcome = FetchOutcome::Stopped;
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                result.outcome = FetchOutcome::DeadlinePassed;
                break;
            }
            // The wait is rounded up so the last one before the deadline is never 0 ms, which
            // would spin. It is capped at 1 s so the loop's checks run at least once a second.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            curl_multi_poll(curl.multi, nullptr, 0,
                            static_cast<int>(std::min<long long>(wait.count(), 1000)), nullptr);
        }
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    if (ended) {
        switch (code) {
            case CURLE_OK:
                result.outcome = FetchOutcome::Answered;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                result.outcome = FetchOutcome::TimedOut;
                break;
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
                result.outcome = FetchOutcome::Unreachable;
                break;
            case CURLE_WRITE_ERROR:
                // A write error counts as TooLong only when OnBody refused data for the cap. One
                // caused by a failed append or header store counts as Failed.
                result.outcome = received.overflow ? FetchOutcome::TooLong : FetchOutcome::Failed;
                break;
            default:
                result.outcome = FetchOutcome::Failed;
                break;
        }
        result.error = code == CURLE_OK ? "" : curl_easy_strerror(code);
        if (code == CURLE_OK) {
            char* type = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
                type != nullptr) {
                result.contentType = type;
            }
            char* next = nullptr;
            // For a 3xx answer, CURLINFO_REDIRECT_URL gives the Location that libcurl would have
            // followed, as an absolute URL. HttpGet decides whether to go there.
            if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
                next != nullptr) {
                *location = next;
            }
        }
    }
    // The handle leaves the multi handle on every path after it was added, so the next fetch on
    // this thread can add it again. Whatever body and headers arrived are returned even when the
    // transfer did not end.
    curl_multi_remove_handle(curl.multi, easy);
    result.body = std::move(received.body);
    result.headers = std::move(received.headers);
    return result;
}

// Only these statuses are followed. Any other 3xx, 304 included, comes back as an ordinary answer.
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<std::string> FetchResult::Header(std::string_view lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName) {
            return value;
        }
    }
    return std::nullopt;
}

FetchResult HttpGet(const FetchRequest& request, Clock::time_point deadline,
                    const std::stop_token& stop) {
    FetchResult result;
    const std::optional<FetchTarget> first = ParseFetchTarget(request.url);
    // Plain http to a host that is not loopback fails here before any connection, with the same
    // message as a URL that cannot be parsed.
    if (!first || !MayFetch(*first)) {
        result.error = "not an https URL: " + request.url;
        return result;
    }
    std::string url = request.url;
    FetchTarget target = *first;
    for (int redirects = 0;; ++redirects) {
        std::string location;
        result = FetchOnce(request, url, target, deadline, stop, &location);
        if (result.outcome != FetchOutcome::Answered || !IsRedirect(result.status) ||
            location.empty()) {
            return result;
        }
        const std::optional<FetchTarget> next = ParseFetchTarget(location);
        if (!next || !MayFetch(*next)) {
            result.outcome = FetchOutcome::RedirectOffHttps;
            result.error = location;
            return result;
        }
        // The host is compared with the first URL's host, not the previous hop's, and without the
        // port, so a redirect to another port on the same host is followed.
        if (next->host != first->host) {
            result.outcome = FetchOutcome::RedirectOffHost;
            result.error = location;
            return result;
        }
        // This is checked after the host rules. With maxRedirects 5, redirects at counts 0 to 4
        // are followed and a sixth redirect answer fails, with its status kept in the result.
        if (redirects >= request.maxRedirects) {
            result.outcome = FetchOutcome::Failed;
            result.error = "more than " + std::to_string(request.maxRedirects) + " redirects";
            return result;
        }
        url = std::move(location);
        target = *next;
    }
}

}  // namespace vorquel::availability
