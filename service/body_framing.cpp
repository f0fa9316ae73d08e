/*
 * Decides from the header list whether a request's body length is unambiguous. One pass gathers
 * how many Content-Length fields there are, whether any is malformed, and every transfer coding
 * from all Transfer-Encoding fields in arrival order; the checks then run in a fixed order, so the
 * first rule that fails names the refusal. An empty verdict (status 0) means the body can be read.
 */
#include "service/body_framing.h"

#include <strings.h>

namespace vorquel::checkd {
namespace {

std::string_view TrimBlanks(std::string_view s) {
    std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // The length runs from the first to the last non-blank, inclusive: " 12 " has first 1 and last
    // 2, giving "12".
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool IsChunked(std::string_view coding) {
    // Exactly seven letters in any case, so "Chunked" passes but "chunked;x" or "chunk" does not.
    return coding.size() == 7 && strncasecmp(coding.data(), "chunked", 7) == 0;
}

}  // namespace

FramingVerdict JudgeBodyFraming(const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view version) {
    int lengths = 0;
    bool badLength = false;
    std::vector<std::string_view> codings;  // every transfer coding, in order
    bool transferEncoding = false;
    for (const auto& [name, value] : headers) {
        if (SameName(name, "Content-Length")) {
            ++lengths;
            std::string_view v = TrimBlanks(value);
            // Once one Content-Length is malformed the flag stays set; a value that is all blanks
            // trims to empty and counts as malformed.
            badLength = badLength || v.empty() || v.find_first_not_of("0123456789") != v.npos;
        } else if (SameName(name, "Transfer-Encoding")) {
            transferEncoding = true;
            std::string_view rest = value;
            while (true) {
                std::size_t comma = rest.find(',');
                // Empty items are dropped, so "gzip,,chunked" gives two codings and a value of
                // only blanks gives none.
                std::string_view coding = TrimBlanks(rest.substr(0, comma));
                if (!coding.empty()) {
                    codings.push_back(coding);
                }
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
        }
    }
    // Length problems are judged before Transfer-Encoding is looked at, so a duplicated
    // Content-Length is refused even without a transfer coding.
    if (lengths > 1) {
        return {400, "more than one Content-Length"};
    }
    if (badLength) {
        return {400, "Content-Length is not a number"};
    }
    if (!transferEncoding) {
        return {};
    }
    if (lengths == 1) {
        return {400, "Content-Length beside Transfer-Encoding"};
    }
    if (version == "HTTP/1.0") {
        return {400, "Transfer-Encoding in an HTTP/1.0 request"};
    }
    // A Transfer-Encoding field holding only blanks leaves no codings and is refused here.
    if (codings.empty() || !IsChunked(codings.back())) {
        return {400, "Transfer-Encoding does not end in chunked"};
    }
    // Only the codings before the last are scanned: "chunked, chunked" is refused here, while
    // "gzip, chunked" passes and reaches the 501 below.
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (IsChunked(codings[i])) {
            return {400, "chunked given twice"};
        }
    }
    if (codings.size() > 1) {
        return {501, "transfer coding other than chunked"};
    }
    return {};
}

}  // namespace vorquel::checkd
