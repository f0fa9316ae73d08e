#include "service/api_request.h"

#include <nlohmann/json.hpp>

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

std::optional<ApiError> ReadNames(const json& value, ApiRequest* request) {
    if (!value.is_array()) {
        return Bad(kNamesField, "names must be an array of strings");
    }
    if (value.empty()) {
        return Bad(kNamesField, "names is empty");
    }
    if (value.size() > kMaxApiNames) {
        return ApiError{413, std::string(kNamesField),
                        "at most " + std::to_string(kMaxApiNames) + " names a request, not " +
                            std::to_string(value.size())};
    }
    request->names.reserve(value.size());
    for (const json& name : value) {
        if (!name.is_string()) {
            return Bad(kNamesField, "names must be an array of strings");
        }
        request->names.push_back(cli::ReadNameArgument(name.get_ref<const std::string&>()));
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
    if (value.size() > kMaxApiSuffixes) {
        return ApiError{413, std::string(kSuffixesField),
                        "at most " + std::to_string(kMaxApiSuffixes) + " suffixes a request"};
    }
    // The command line's suffix list reader decides what a suffix may be.
    std::string list;
    for (const json& suffix : value) {
        if (!suffix.is_string()) {
            return Bad(kSuffixesField, "tlds must be an array of strings");
        }
        const std::string& text = suffix.get_ref<const std::string&>();
        if (text.empty() || text.find(',') != std::string::npos) {
            return Bad(kSuffixesField, "'" + text + "' is not a suffix");
        }
        list += (list.empty() ? "" : ",") + text;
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
    if (request->suffixes.size() > kMaxApiSuffixes) {
        return ApiError{413, std::string(kSuffixesField),
                        "at most " + std::to_string(kMaxApiSuffixes) + " suffixes a request"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ApiError> ParseApiRequest(std::string_view body, ApiRequest* request) {
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return Bad("", "the body is not JSON");
    }
    if (!parsed.is_object()) {
        return Bad("", "the body must be a JSON object");
    }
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
    nlohmann::ordered_json detail;
    detail["status"] = error.status;
    detail["field"] =
        error.field.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error.field);
    detail["message"] = error.message;
    nlohmann::ordered_json body;
    body["error"] = detail;
    return cli::Dump(body) + "\n";
}

}  // namespace vorquel::checkd
