// What the service answers to the body of one check request, apart from the
// HTTP transport: status, content type, page, and the details for the log.
#pragma once

#include <string>
#include <string_view>

#include "service/availability.h"

namespace vorquel::checkd {

struct CheckReply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string logDetail;   // e.g. name="abc" tlds=.com,.net free=1
    std::string retryAfter;  // seconds, for a 503 when the source is saturated
};

// Reads the form (400 on a bad escape or a missing query) and writes the page;
// 503 with Retry-After when the source is saturated. A name that the label
// validator rejects is answered without asking the source.
CheckReply HandleCheckBody(std::string_view body, AvailabilitySource& source);

// The GBK name for the log: as UTF-8, with every byte outside printable
// ASCII, quotes and backslashes written as \xNN, so one request stays one
// log line and no terminal escape reaches the log.
std::string NameForLog(std::string_view gbkName);

}  // namespace vorquel::checkd
