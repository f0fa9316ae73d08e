// Taking a URL apart: an optional "http://" (any letter case), the host, an
// optional ":" and port, and an optional path from the first "/" to the end.
// An IPv6 address stands in brackets: "http://[::1]:8043/a" has the host ::1
// (without its brackets) and the port 8043.
#pragma once

#include "runtime/text.h"

namespace vorquel {

Text UrlHost(const Text& url);
// 80 when the URL names none. The port text is read by ToNumber and truncated toward zero
// ("81.9" -> 81, "www" -> 0); beyond the 32-bit range it saturates.
int UrlPort(const Text& url);
// From the first "/" at or after the host's first occurrence in the URL (found by its text,
// case ignored) to the end; "/" when there is none. An empty host, as in "http:///x", is
// searched for from where the host part begins: "/x".
Text UrlPath(const Text& url);
// Trims ASCII blanks and control bytes (0x00-0x20, 0x7F) at both ends and changes nothing
// else, so a host of letters, digits, dots and hyphens comes back unchanged.
Text CleanHostText(const Text& host);
// The host as a URL writes it: an IPv6 address (a host holding a colon) in
// brackets, any other host as it is. UrlHost of "http://" + UrlHostForm(h) is h.
Text UrlHostForm(const Text& host);

}  // namespace vorquel
