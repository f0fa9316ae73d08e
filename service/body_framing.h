// Whether a request says unambiguously how long its body is. Two lengths, or a
// length beside a transfer coding, let a proxy in front of the service and the
// service itself read different requests from the same bytes (request
// smuggling), so such a request is refused and its connection closed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorquel::checkd {

struct FramingVerdict {
    int status = 0;      // 0: the body can be read; else 400 or 501
    std::string reason;  // for the reply and the log when refused
};

// headers: every request header field in arrival order, names as sent (any
// letter case); version: "HTTP/1.1" or "HTTP/1.0".
//  - Content-Length given more than once, even with equal values, or not a
//    plain decimal number: 400.
//  - Transfer-Encoding beside a Content-Length, in an HTTP/1.0 request, or
//    with chunked missing at the end or given twice: 400.
//  - A transfer coding other than chunked: 501 (only chunked is read).
FramingVerdict JudgeBodyFraming(const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view version);

}  // namespace vorquel::checkd
