// The reasons the RDAP layer gives for an answer it cannot count, each
// written once: the service's page and the command line's output show them.
#pragma once

#include <string_view>

namespace vorquel::availability {

// A 404 whose media type or body is no RDAP answer (an HTML page, a gateway's
// {"message":"Not Found"}): it may come from a proxy or a wrong path, not
// from the registry.
inline constexpr std::string_view kRdapNotRdapAnswer = "not an RDAP answer";
// A redirect to a host other than the base URL's: that host's word does not count.
inline constexpr std::string_view kRdapRedirectOffHost = "redirect to another host";
// A redirect to a URL that may not be fetched (plain http off loopback).
inline constexpr std::string_view kRdapRedirectOffHttps = "redirect off https";
// A 400: some registries answer it for names they do not serve.
inline constexpr std::string_view kRdapBadRequest = "bad request";

}  // namespace vorquel::availability
