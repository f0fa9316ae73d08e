// The per-process cookie store: cookies kept per host, sent with every later
// request to the same host and to no other.
#pragma once

#include "runtime/text.h"

namespace vorquel {

// url is "http://" + host (a port or path after the host is ignored; an IPv6
// address stands in brackets); the cookie goes out with every later request to
// that host, letter case of the host not significant, and to no other host.
// data is the value, optionally followed by "; " and attributes, which are kept
// but not interpreted. A cookie of the same name for the same host is replaced.
void SetNetCookie(const Text& url, const Text& name, const Text& data);
// The stored data of a cookie, or empty text when the host has none of that name.
Text NetCookieData(const Text& url, const Text& name);
void ClearNetCookies();

// The value of the Cookie line for a request to host (a host name or an IPv6
// address without brackets): "name=value; name=value", each value being the
// data up to its first ";". Empty when the host has no cookies.
Text CookieLineFor(const Text& host);

}  // namespace vorquel
