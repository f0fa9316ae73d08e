/*
 * Decides for each request whether the service serves it, refuses it with 403, or asks for the
 * token with 401. JudgeAccess checks in a fixed order: a cross-origin POST first, then loopback
 * (the listen address or the client), then the form's networks, then the token in the cookie or a
 * Bearer header, and last the token in the page's query, which also asks for the cookie to be set.
 * The helpers read headers as plain text, and TokenCookie builds the cookie that later requests
 * show.
 */
#include "service/access_rules.h"

#include "availability/domain_text.h"
#include "availability/loopback.h"

namespace vorquel::checkd {
namespace {

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view token) {
    // An empty configured token matches nothing, so with no token set no client passes by token.
    if (token.empty() || given.size() != token.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // XOR of equal bytes is zero, so any byte that differs leaves a bit set in difference.
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The value of one cookie in a Cookie header ("a=1; b=2").
std::string_view CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t semicolon = header.find(';');
        std::string_view pair = Trim(header.substr(0, semicolon));
        std::size_t eq = pair.find('=');
        // Cookie names compare exactly: for "a=1; b=2" and name "b" the pair "b=2" gives "2"; an
        // absent cookie gives an empty view, which SameSecret rejects.
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            return pair.substr(eq + 1);
        }
        header =
            semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    }
    return {};
}

// The host of a Host header, without its port and brackets.
std::string HostName(std::string_view host) {
    // For "[::1]:8043" the text between the brackets, "::1", is kept as written; otherwise the
    // part before the first ':' is lowercased, so "LocalHost:80" gives "localhost".
    if (host.starts_with('[')) {
        std::size_t close = host.find(']');
        return std::string(
            host.substr(1, close == std::string_view::npos ? host.size() : close - 1));
    }
    return availability::LowerAscii(host.substr(0, host.find(':')));
}

bool IsLoopbackHostName(std::string_view host) {
    return availability::IsLoopbackHost(HostName(host));
}

// An Origin header that names the page's own address: scheme http and the
// Host the request was sent to.
bool SameOrigin(std::string_view origin, std::string_view host) {
    constexpr std::string_view kScheme = "http://";
    return !host.empty() && origin.size() == kScheme.size() + host.size() &&
           availability::LowerAscii(origin.substr(0, kScheme.size())) == kScheme &&
           availability::LowerAscii(origin.substr(kScheme.size())) ==
               availability::LowerAscii(host);
}

}  // namespace

AccessVerdict JudgeAccess(const AccessConfig& config, const AccessRequest& request) {
    AccessVerdict verdict;
    // A POST without an Origin header is not judged at this step.
    if (request.method == "POST" && !request.origin.empty() &&
        !SameOrigin(request.origin, request.host)) {
        return {403, "a page of another origin may not post here", false};
    }
    // A loopback listener serves a request whose Host is absent or loopback, and a loopback client
    // on a wider listener is served with no Host check; the form route skips the Host check in
    // both cases.
    if (config.loopbackOnly || availability::IsLoopbackAddress(request.client)) {
        if (config.loopbackOnly && request.route != Route::Form && !request.host.empty() &&
            !IsLoopbackHostName(request.host)) {
            return {403, "this service answers only loopback host names", false};
        }
        return verdict;
    }
    if (request.route == Route::Form) {
        // Off loopback the form needs no token: the client's address alone decides.
        if (!InAnyNetwork(config.formClients, request.client)) {
            return {403, "the check form answers only the networks of --form-clients", false};
        }
        return verdict;
    }
    constexpr std::string_view kBearer = "Bearer ";
    if (SameSecret(CookieValue(request.cookie, kTokenCookie), config.token) ||
        (request.authorization.starts_with(kBearer) &&
         SameSecret(Trim(request.authorization.substr(kBearer.size())), config.token))) {
        return verdict;
    }
    // A token in the cookie or after "Bearer " serves any route, but a token in the query serves
    // only a GET of the page, and that answer sets the cookie.
    if (request.route == Route::Page && request.method == "GET" &&
        SameSecret(request.queryToken, config.token)) {
        verdict.setCookie = true;
        return verdict;
    }
    return {401, "this service needs its token: open the address it printed when it started",
            false};
}

std::string TokenCookie(std::string_view token) {
    // The token goes into the value unchanged, so the result is name=token followed by the
    // cookie's attributes.
    return std::string(kTokenCookie) + "=" + std::string(token) +
           "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace vorquel::checkd
