/*
 * Parses an absolute URL with libcurl's URL parser into a FetchTarget: whether it is https,
 * whether its host is loopback, and the host and host:port. Callers then use MayFetch to decide
 * whether it may be fetched and which pacing gate it belongs to.
 */
#include "availability/fetch_target.h"

#include <curl/curl.h>

#include <memory>

#include "availability/domain_text.h"
#include "availability/loopback.h"

namespace vorquel::availability {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL; empty when absent.
std::string Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr) {
        value = text;
    }
    curl_free(text);
    return value;
}

}  // namespace

std::optional<FetchTarget> ParseFetchTarget(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    const std::string text(url);
    // A fresh handle without the default-scheme flag refuses text with no scheme, so a bare host
    // or a relative path gives nullopt.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::string scheme = LowerAscii(Part(parsed.get(), CURLUPART_SCHEME));
    const std::string host = LowerAscii(Part(parsed.get(), CURLUPART_HOST));
    if ((scheme != "https" && scheme != "http") || host.empty()) {
        return std::nullopt;
    }
    FetchTarget target;
    target.https = scheme == "https";
    target.loopback = IsLoopbackHost(host);
    target.host = host;
    const std::string port = Part(parsed.get(), CURLUPART_PORT);
    target.hostPort = port.empty() ? host : host + ":" + port;
    return target;
}

}  // namespace vorquel::availability
