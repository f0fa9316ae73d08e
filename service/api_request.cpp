/*
 * Reads the JSON body of an API request into names and suffixes, or into an ApiError that names
 * the field, with 400 for bad input and 413 for too much. ParseApiRequest rejects non-JSON bodies,
 * non-objects and unknown keys. ReadNames then fills the names, and ReadSuffixes fills the
 * suffixes when tlds is present; without tlds the seven default suffixes are used. Suffix items
 * are joined into one list for the command line's suffix parser, and ApiErrorBody renders an error
 * as JSON.
 */
#include "service/api_request.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "availability/names/name_pattern.h"
#include "availability/registry_suffix.h"

#include "cli/check_options.h"
#include "cli/result_writer.h"
#include "cli/suffix_presets.h"

namespace vorquel::checkd {
namespace {

using nlohmann::json;

constexpr std::string_view kNamesField = "names";
constexpr std::string_view kSuffixesField = "tlds";

ApiError Bad(std::string_view field, std::string message) {
    return {400, std::string(field), std::move(message)};
}

// The count reported is the expanded total; when the total overflowed, the message says "more than
// UINT64_MAX" instead of giving a number.
ApiError TooManyNames(std::uint64_t given, bool overflows) {
    return {413, std::string(kNamesField),
            "at most " + std::to_string(kMaxApiNames) + " names a request, not " +
                (overflows ? std::string("more than ") + std::to_string(UINT64_MAX)
                           : std::to_string(given)) +
                " (gen: lines counted as the names they spell)"};
}

// One line of the list: a name, or a pattern ("gen:{L}{L}") that stands for
// the names it spells. Patterns come from people on the network: a word file
// would name a file of this machine, so they are refused.
struct ListLine {
    std::string text;
    std::optional<availability::NamePattern> pattern;
};

std::optional<ApiError> ReadNames(const json& value, ApiRequest* request) {
    if (!value.is_array()) {
        return Bad(kNamesField, "names must be an array of strings");
    }
    if (value.empty()) {
        return Bad(kNamesField, "names is empty");
    }
    // Every line is at least one name, so a raw array longer than the cap is refused before any
    // pattern is parsed.
    if (value.size() > kMaxApiNames) {
        return TooManyNames(value.size(), false);
    }
    // Every line read and counted first: a list too long after expansion is
    // refused before a single name is generated.
    std::vector<ListLine> lines;
    lines.reserve(value.size());
    std::uint64_t count = 0;
    bool overflows = false;
    availability::PatternRules rules;
    rules.allowWordFiles = false;
    for (const json& name : value) {
        if (!name.is_string()) {
            return Bad(kNamesField, "names must be an array of strings");
        }
        ListLine line{name.get<std::string>(), std::nullopt};
        // Only text that begins with kPatternPrefix is a pattern; any other line counts as one
        // name.
        if (line.text.starts_with(kPatternPrefix)) {
            std::string_view text = std::string_view(line.text).substr(kPatternPrefix.size());
            availability::PatternError error;
            line.pattern = availability::NamePattern::Parse(text, &error, rules);
            if (!line.pattern) {
                return Bad(kNamesField, "line " + std::to_string(lines.size() + 1) + " (" +
                                            line.text + "): " + error.message + " at column " +
                                            std::to_string(error.column));
            }
            // The sum saturates: once a count overflows or would pass UINT64_MAX, overflows stays
            // set and count stays at UINT64_MAX; with count 10, a pattern of UINT64_MAX-5 names
            // overflows because UINT64_MAX-5 > UINT64_MAX-10.
            overflows = overflows || line.pattern->CountOverflows() ||
                        line.pattern->Count() > UINT64_MAX - count;
            count = overflows ? UINT64_MAX : count + line.pattern->Count();
        } else {
            ++count;
        }
        lines.push_back(std::move(line));
    }
    if (overflows || count > kMaxApiNames) {
        return TooManyNames(count, overflows);
    }
    // Here count is exact and at most kMaxApiNames, so one reservation holds every generated name.
    request->names.reserve(count);
    for (const ListLine& line : lines) {
        if (!line.pattern) {
            request->names.push_back(cli::ReadNameArgument(line.text));
            continue;
        }
        availability::NameGenerator names(*line.pattern);
        // A null pointer from Next ends the pattern's names.
        while (const std::string* name = names.Next()) {
            request->names.push_back(cli::ReadNameArgument(*name));
        }
    }
    return std::nullopt;
}

std::optional<ApiError> ReadSuffixes(const json& value, ApiRequest* request) {
    if (!value.is_array()) {
        return Bad(kSuffixesField, "tlds must be an array of strings");
    }
    if (value.empty()) {
        return Bad(kSuffixesField, "tlds is empty (leave it out for the default suffixes)");
    }
    // The raw array is capped before any item is read.
    if (value.size() > kMaxApiSuffixes) {
        return ApiError{413, std::string(kSuffixesField),
                        "at most " + std::to_string(kMaxApiSuffixes) + " suffixes a request"};
    }
    // The command line's suffix list reader decides what a suffix may be.
    std::string list;
    for (const json& item : value) {
        if (!item.is_string()) {
            return Bad(kSuffixesField, "tlds must be an array of strings");
        }
        const std::string& text = item.get_ref<const std::string&>();
        // Items are joined with commas into one list, so an item holding a comma would split in
        // two there, and an empty one would leave an empty entry.
        if (text.empty() || text.find(',') != std::string::npos) {
            return Bad(kSuffixesField, "'" + text + "' is not a suffix");
        }
        // An item the list names is that suffix ("cn" is .cn here, as the
        // page's boxes send it); any other is read as a preset's name.
        bool named = !text.starts_with('.') && availability::ToRegistrySuffix(text).has_value();
        // With cn known to ToRegistrySuffix, ["cn", ".net"] becomes ".cn,.net"; an item starting
        // with '.' or unknown as a suffix passes as it stands.
        list += (list.empty() ? "" : ",") + (named ? "." + text : text);
    }
    std::string error;
    bool all = false;
    request->suffixes.clear();
    if (!cli::ParseSuffixList(list, &request->suffixes, &all, &error)) {
        return Bad(kSuffixesField, error);
    }
    // Every covered suffix is a command-line choice: one request stays bounded.
    if (all) {
        return Bad(kSuffixesField, "'all' is not taken here; name the suffixes");
    }
    // Checked again after parsing, because a preset name may stand for several suffixes, so a
    // short array can still cover more than the cap.
    if (request->suffixes.size() > kMaxApiSuffixes) {
        return ApiError{413, std::string(kSuffixesField),
                        "at most " + std::to_string(kMaxApiSuffixes) + " suffixes a request"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ApiError> ParseApiRequest(std::string_view body, ApiRequest* request) {
    // With exceptions off, a malformed body becomes a discarded value instead of throwing.
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return Bad("", "the body is not JSON");
    }
    if (!parsed.is_object()) {
        return Bad("", "the body must be a JSON object");
    }
    // Unknown keys are refused before either field is read, so a misspelled tlds is not replaced
    // by the defaults without notice.
    for (const auto& [key, value] : parsed.items()) {
        if (key != kNamesField && key != kSuffixesField) {
            return Bad(key, "unknown field '" + key + "'");
        }
    }
    auto names = parsed.find(kNamesField);
    if (names == parsed.end()) {
        return Bad(kNamesField, "names is missing");
    }
    if (std::optional<ApiError> error = ReadNames(*names, request)) {
        return error;
    }
    auto suffixes = parsed.find(kSuffixesField);
    if (suffixes == parsed.end()) {
        request->suffixes = cli::SevenSuffixes();
        return std::nullopt;
    }
    return ReadSuffixes(*suffixes, request);
}

std::string ApiErrorBody(const ApiError& error) {
    // ordered_json keeps status, field and message in the order they are set.
    nlohmann::ordered_json detail;
    detail["status"] = error.status;
    // An error about the whole body has no field and reports field as JSON null.
    detail["field"] =
        error.field.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error.field);
    detail["message"] = error.message;
    nlohmann::ordered_json body;
    body["error"] = detail;
    return cli::Dump(body) + "\n";
}

}  // namespace vorquel::checkd
