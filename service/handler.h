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
    std::string logDetail;  // e.g. name="abc" tlds=.com,.net free=1
};

// Reads the form (400 on a bad escape or a missing query) and writes the page.
// A name that IsDomainLabel rejects is answered without asking the source.
CheckReply HandleCheckBody(std::string_view body, AvailabilitySource& source);

// The GBK name as UTF-8 for the log, with quotes, backslashes and control
// characters written as \xNN so one request stays one log line.
std::string NameForLog(std::string_view gbkName);

}  // namespace vorquel::checkd
