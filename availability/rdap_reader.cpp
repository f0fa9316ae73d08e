/*
 * Turns one HTTP answer to an RDAP domain query into Evidence for the Rdap layer. ReadRdapAnswer
 * picks a path by status. A 200 goes to ReadRegistered, which needs this domain's own JSON object.
 * A 404 goes to ReadNotFound, which gives Free only for an RDAP media type with an empty body or
 * an RDAP error object, and Taken when that error's text names a reservation. A 429 keeps its
 * Retry-After as a wait computed by ParseRetryAfter. Every other status becomes Unknown with a
 * reason.
 */
#include "availability/rdap_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

namespace vorquel::availability {
namespace {

using nlohmann::json;

// The cap on any Retry-After wait. Too many seconds, a count that overflows, or a date further
// ahead is each cut down to this.
constexpr auto kLongestRetryAfter = std::chrono::hours(1);

// Each byte is cast to unsigned char before std::tolower, because passing a negative char (a byte
// above 0x7F) to it is undefined.
std::string Lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Strips every trailing dot and then lower-cases, so "Example.COM." and "example.com" compare
// equal in ReadRegistered.
std::string Plain(std::string_view name) {
    while (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return Lowered(name);
}

// Stamps each result with Layer::Rdap. retryAfter keeps its default unless the 429 branch sets it.
Evidence Make(Verdict verdict, Reason reason, std::string detail) {
    Evidence e;
    e.verdict = verdict;
    e.layer = Layer::Rdap;
    e.reason = reason;
    e.detail = std::move(detail);
    return e;
}

std::string Http(long status) {
    return "HTTP " + std::to_string(status);
}

// The text people read in an RDAP error object: its title and description lines.
std::string ErrorText(const json& error) {
    std::string text;
    // The title comes first, then each string description line after a newline; entries that are
    // not strings are skipped. For example, {"title":"Not Found","description":["Name reserved"]}
    // gives "Not Found\nName reserved". The result is empty when there is neither.
    if (auto title = error.find("title"); title != error.end() && title->is_string()) {
        text += title->get_ref<const std::string&>();
    }
    if (auto lines = error.find("description"); lines != error.end() && lines->is_array()) {
        for (const json& line : *lines) {
            if (line.is_string()) {
                text += "\n" + line.get_ref<const std::string&>();
            }
        }
    }
    return text;
}

// Registries that hold back a name answer 404 and say so in the error object.
bool SaysReserved(const std::string& errorText) {
    // A plain substring test on the lowered text, so "Blocked by policy" matches "blocked". A
    // match anywhere in the title or the description counts.
    static constexpr std::array<std::string_view, 5> kWordings = {
        "reserved",
        "not available for registration",
        "unavailable for registration",
        "not available for allocation",
        "blocked",
    };
    const std::string lowered = Lowered(errorText);
    return std::any_of(kWordings.begin(), kWordings.end(),
                       [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

Evidence ReadRegistered(const std::string& body, std::string_view asciiDomain) {
    // With allow_exceptions false, bad JSON yields a discarded value instead of throwing, which
    // the next test catches.
    json object = json::parse(body, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return Make(Verdict::Unknown, Reason::BadAnswer, "HTTP 200, body is not a JSON object");
    }
    auto kind = object.find("objectClassName");
    auto name = object.find("ldhName");
    // A 200 that carries another object class, no ldhName, or another name is BadAnswer rather
    // than Taken. Both names pass through Plain first, so case and trailing dots do not matter.
    if (kind == object.end() || !kind->is_string() || *kind != "domain" || name == object.end() ||
        !name->is_string() || Plain(name->get_ref<const std::string&>()) != Plain(asciiDomain)) {
        return Make(Verdict::Unknown, Reason::BadAnswer, "HTTP 200 without this domain's object");
    }
    std::string detail = "HTTP 200";
    // String status values are joined with ", ". For example, ["active","client transfer
    // prohibited"] gives "HTTP 200 status: active, client transfer prohibited". A missing array,
    // or one with no strings, leaves just "HTTP 200".
    if (auto status = object.find("status"); status != object.end() && status->is_array()) {
        std::string values;
        for (const json& value : *status) {
            if (value.is_string()) {
                values += (values.empty() ? "" : ", ") + value.get<std::string>();
            }
        }
        if (!values.empty()) {
            detail += " status: " + values;
        }
    }
    return Make(Verdict::Taken, Reason::Registered, detail);
}

// "application/rdap+json; charset=utf-8" -> true. RDAP servers answer in
// their own media type or, as RFC 7480 allows, in application/json.
bool IsRdapMediaType(std::string_view contentType) {
    // Drops the parameters after ';', lower-cases, and trims blanks. " Application/RDAP+JSON ;
    // charset=utf-8" becomes "application/rdap+json". A missing header is an empty string, so it
    // returns false.
    const std::string type = Lowered(contentType.substr(0, contentType.find(';')));
    const std::size_t first = type.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    const std::string_view bare =
        std::string_view(type).substr(first, type.find_last_not_of(" \t") - first + 1);
    return bare == "application/rdap+json" || bare == "application/json";
}

// Free only on the registry's own "not found": a 404 in an RDAP media type,
// empty or holding an RDAP error object. A proxy's or a gateway's 404 (a wrong
// path, a server in between) says nothing about the name.
Evidence ReadNotFound(const RdapAnswer& answer) {
    // The detail quotes at most 80 characters of the header.
    if (!IsRdapMediaType(answer.contentType)) {
        return Make(Verdict::Unknown, Reason::NotRdapAnswer,
                    "HTTP 404 of type '" + answer.contentType.substr(0, 80) + "'");
    }
    const std::string& body = answer.body;
    // std::all_of is true on an empty range, so a body of zero bytes counts as blank, just as one
    // of only whitespace does.
    const bool blank =
        std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    if (blank) {
        return Make(Verdict::Free, Reason::NotFound, "HTTP 404");
    }
    json error = json::parse(body, nullptr, false);
    // A body naming an objectClassName is a found object, not an error, so it cannot stand for
    // "not found".
    if (error.is_discarded() || !error.is_object() || error.contains("objectClassName")) {
        return Make(Verdict::Unknown, Reason::NotRdapAnswer,
                    "HTTP 404 whose body is no RDAP error object");
    }
    auto code = error.find("errorCode");
    // An errorCode that is present must be the integer 404. For example, "errorCode": 400 or "404"
    // as a string gives BadAnswer.
    if (code != error.end() && !(code->is_number_integer() && *code == 404)) {
        return Make(Verdict::Unknown, Reason::BadAnswer, "HTTP 404 with another errorCode");
    }
    auto conformance = error.find("rdapConformance");
    // Without an errorCode, an rdapConformance array is the only mark of an RDAP error. A
    // gateway's {"message":"Not Found"} has neither and lands here.
    if (code == error.end() && (conformance == error.end() || !conformance->is_array())) {
        return Make(Verdict::Unknown, Reason::NotRdapAnswer,
                    "HTTP 404 whose body is no RDAP error object");
    }
    // The reservation check runs only on bodies already accepted as RDAP errors. The detail keeps
    // the first 200 characters of the text.
    const std::string text = ErrorText(error);
    if (SaysReserved(text)) {
        return Make(Verdict::Taken, Reason::Reserved, "HTTP 404: " + text.substr(0, 200));
    }
    return Make(Verdict::Free, Reason::NotFound, "HTTP 404");
}

}  // namespace

std::optional<Clock::duration> ParseRetryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now) {
    // Blanks are trimmed at both ends first; a value that is empty or all blanks gives nullopt.
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
        value.remove_prefix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    // An all-digit value is delay-seconds: "120" gives 120 s, and "99999" or a count past the
    // range of unsigned long long gives one hour. "-5" is not all digits, so it falls to the date
    // parse and fails there.
    if (std::all_of(value.begin(), value.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        unsigned long long seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc::result_out_of_range ||
            seconds >
                static_cast<unsigned long long>(std::chrono::seconds(kLongestRetryAfter).count())) {
            return kLongestRetryAfter;
        }
        return std::chrono::seconds(seconds);
    }
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    std::tm parts{};
    // strptime needs a NUL-terminated string, which a string_view does not promise.
    std::string text(value);
    // The whole value must match the format: trailing text leaves *end on a character other than
    // NUL, and the result is nullopt.
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    // timegm reads the fields as UTC, which matches the GMT in the format. A date now or in the
    // past means no wait.
    const auto at = std::chrono::system_clock::from_time_t(timegm(&parts));
    if (at <= now) {
        return Clock::duration::zero();
    }
    // A date 90 s ahead gives 90 s; one two days ahead gives the one-hour cap.
    return std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(at - now),
                                     kLongestRetryAfter);
}

Evidence ReadRdapAnswer(const RdapAnswer& answer, std::string_view asciiDomain,
                        std::chrono::system_clock::time_point now) {
    switch (answer.httpStatus) {
        case 200:
            return ReadRegistered(answer.body, asciiDomain);
        case 404:
            return ReadNotFound(answer);
        case 429: {
            Evidence e = Make(Verdict::Unknown, Reason::RateLimited, Http(429));
            // The raw header, cut to 64 characters, goes into the detail even when it cannot be
            // parsed; retryAfter is then nullopt.
            if (answer.retryAfter) {
                e.retryAfter = ParseRetryAfter(*answer.retryAfter, now);
                e.detail += " Retry-After: " + answer.retryAfter->substr(0, 64);
            }
            return e;
        }
        case 400:
            return Make(Verdict::Unknown, Reason::BadRequest, Http(400));
        default:
            break;
    }
    // Any other 5xx is ServerError. Everything else, a 3xx or 403 for example, is
    // UnexpectedAnswer.
    if (answer.httpStatus >= 500 && answer.httpStatus <= 599) {
        return Make(Verdict::Unknown, Reason::ServerError, Http(answer.httpStatus));
    }
    return Make(Verdict::Unknown, Reason::UnexpectedAnswer, Http(answer.httpStatus));
}

}  // namespace vorquel::availability
