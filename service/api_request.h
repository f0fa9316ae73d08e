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

// The most names one request may carry, gen: lines counted as the names they
// spell; more is answered 413.
inline constexpr std::size_t kMaxApiNames = 10'000;
// A line of the names starting so is a name pattern ("gen:{L}{L}"): every
// name it spells, in its order, where the line stands. Word files ({W:FILE})
// are refused: a client must not name files of the service's machine.
inline constexpr std::string_view kPatternPrefix = "gen:";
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
// array of strings (1 to kMaxApiNames names once the gen: lines are counted)
// and an optional "tlds" array of registry suffixes or presets, or when it
// holds any other field.
std::optional<ApiError> ParseApiRequest(std::string_view body, ApiRequest* request);

// {"error": {"status": 400, "field": "names", "message": "..."}}
std::string ApiErrorBody(const ApiError& error);

}  // namespace vorquel::checkd
