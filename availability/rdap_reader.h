// Reads one RDAP answer to "GET {base}domain/{name}" (RFC 7480, RFC 9083).
//
//   200 with the domain's own object (objectClassName "domain", ldhName the
//       name asked, letter case aside)                   -> Taken, with its status values
//   404 with an RDAP media type (application/rdap+json or application/json)
//       and an empty body or an RDAP error object (errorCode 404 where
//       present, rdapConformance otherwise)              -> Free
//   such a 404 whose error says the name is reserved or
//       not available for registration                   -> Taken ("reserved")
//   a 404 of another media type or body (an HTML page,
//       a gateway's {"message":"Not Found"})             -> Unknown (Reason::NotRdapAnswer)
//   400                                                  -> Unknown (Reason::BadRequest)
//   429                                                  -> Unknown ("rate limited"), Retry-After
//   anything else (5xx, a body that does not parse,
//       another name)                                    -> Unknown
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "availability/evidence.h"

namespace vorquel::availability {

struct RdapAnswer {
    long httpStatus = 0;
    std::string body;
    std::optional<std::string> retryAfter;  // the Retry-After header's value, when sent
    std::string contentType;                // the Content-Type header's value, when sent
};

Evidence ReadRdapAnswer(const RdapAnswer& answer, std::string_view asciiDomain,
                        std::chrono::system_clock::time_point now);

// A Retry-After value (RFC 9110 section 10.2.3): delay-seconds or an HTTP date,
// as a wait from now (zero for a date in the past); nullopt when it is neither.
// Capped at an hour.
std::optional<Clock::duration> ParseRetryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now);

}  // namespace vorquel::availability
