// Who may use the service, decided for each request before anything else.
//
// On loopback (the default) only this machine's programs can connect, and
// every request is served; the Host header must then name a loopback host,
// so that a page elsewhere cannot reach the service through a DNS name that
// it points at 127.0.0.1. On any other address a client that is not on
// loopback needs the service's token (its cookie, ?token= on the page, or
// "Authorization: Bearer TOKEN" for scripts); the window's form, whose wire
// format has no room for a token, answers only the networks named for it.
// A POST from a page of another origin is always refused.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/cidr.h"

namespace vorquel::checkd {

enum class Route {
    Form,   // the window's check form
    Api,    // the JSON API
    Page,   // the web page and its files
    Other,  // anything else (answered 404 once allowed)
};

struct AccessConfig {
    // The service listens on a loopback address: nobody else can connect.
    bool loopbackOnly = true;
    // What a client that is not on loopback must show (off loopback).
    std::string token;
    // The networks whose clients may post the window's form (off loopback).
    std::vector<Cidr> formClients;
};

struct AccessRequest {
    const sockaddr* client = nullptr;
    Route route = Route::Other;
    std::string_view method;
    std::string_view host;        // the Host header ("" when absent)
    std::string_view origin;      // the Origin header ("" when absent)
    std::string_view cookie;      // the Cookie header
    std::string_view queryToken;  // ?token= ("" when absent)
    std::string_view authorization;
};

struct AccessVerdict {
    int status = 0;      // 0: served; else 401 or 403
    std::string reason;  // why not, one sentence
    // The token came in ?token=: the answer sets the cookie and sends the
    // browser to the same page without it in the address.
    bool setCookie = false;
};

AccessVerdict JudgeAccess(const AccessConfig& config, const AccessRequest& request);

// The name of the cookie that keeps the token.
inline constexpr std::string_view kTokenCookie = "vorquel_token";

// Set-Cookie value for the token: HttpOnly, SameSite=Strict, the whole site.
std::string TokenCookie(std::string_view token);

}  // namespace vorquel::checkd
