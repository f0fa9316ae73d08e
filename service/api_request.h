// The body of a JSON API request ({"names": [...], "tlds": [...]}), read and
// checked before anything is asked: what is wrong with it names its field.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/name_input.h"

namespace vorquel::checkd {

// The most names one request may carry; more is answered 413.
inline constexpr std::size_t kMaxApiNames = 10'000;
// The most suffixes one request may name; more is answered 413.
inline constexpr std::size_t kMaxApiSuffixes = 64;

// What the API answers instead of results: the HTTP status, the field at
// fault ("names", "tlds", or "" for the request as a whole) and a sentence.
struct ApiError {
    int status = 400;
    std::string field;
    std::string message;
};

struct ApiRequest {
    std::vector<cli::InputName> names;  // in the order given
    // With their dots, in the order given; the command line's default
    // suffixes when the request names none.
    std::vector<std::string> suffixes;
};

// Reads the body; an error when it is not a JSON object with a "names"
// array of strings (1 to kMaxApiNames) and an optional "tlds" array of known
// suffixes, or when it holds any other field.
std::optional<ApiError> ParseApiRequest(std::string_view body, ApiRequest* request);

// {"error": {"status": 400, "field": "names", "message": "..."}}
std::string ApiErrorBody(const ApiError& error);

}  // namespace vorquel::checkd
