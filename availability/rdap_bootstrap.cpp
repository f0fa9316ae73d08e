/*
 * Turns an RDAP bootstrap file's JSON into a map from lower-case entry to one base URL, and
 * answers which base URL covers a name. Parse does all the work. Load only reads the file whole
 * and puts the path in front of any error. BaseUrlFor drops labels from the left until an entry
 * matches, so the entry with the most labels wins.
 */
#include "availability/rdap_bootstrap.h"

#include "availability/domain_text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vorquel::availability {
namespace {

// Only the first prefix.size() characters are compared, with ASCII case folded; each char goes
// through unsigned char so bytes above 127 never reach tolower as negative values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::optional<RdapBootstrap> RdapBootstrap::Parse(std::string_view json, std::string* error) {
    // Parsing without exceptions turns bad JSON into a discarded value instead of a throw. Every
    // failure writes *error, so callers must pass a non-null pointer.
    nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        *error = "not a JSON object";
        return std::nullopt;
    }
    auto services = root.find("services");
    if (services == root.end() || !services->is_array()) {
        *error = "no \"services\" array";
        return std::nullopt;
    }
    RdapBootstrap bootstrap;
    if (auto publication = root.find("publication");
        publication != root.end() && publication->is_string()) {
        // The publication text is kept to its first 64 bytes at most.
        bootstrap.publication_ = publication->get<std::string>().substr(0, 64);
    }
    for (const nlohmann::json& service : *services) {
        // One malformed service rejects the whole file. A well-formed service with no usable URL
        // is only skipped further down.
        if (!service.is_array() || service.size() < 2 || !service[0].is_array() ||
            !service[1].is_array()) {
            *error = "a service is not [[entries], [urls]]";
            return std::nullopt;
        }
        // An https URL when the service lists one; plain http otherwise.
        std::string chosen;
        for (const nlohmann::json& url : service[1]) {
            if (!url.is_string()) {
                continue;
            }
            const std::string& text = url.get_ref<const std::string&>();
            if (StartsWithNoCase(text, "https://")) {
                chosen = text;
                break;
            }
            if (chosen.empty() && StartsWithNoCase(text, "http://")) {
                chosen = text;
            }
        }
        if (chosen.empty()) {
            continue;
        }
        // The trailing '/' lets callers append "domain/NAME" directly.
        if (chosen.back() != '/') {
            chosen += '/';
        }
        for (const nlohmann::json& entry : service[0]) {
            // Entries are normalized through BareLowerName, and any that come out empty are
            // dropped. Because emplace never overwrites, an entry listed by two services keeps the
            // first service's URL.
            if (entry.is_string() && !BareLowerName(entry.get_ref<const std::string&>()).empty()) {
                bootstrap.baseUrls_.emplace(BareLowerName(entry.get_ref<const std::string&>()),
                                            chosen);
            }
        }
    }
    return bootstrap;
}

std::optional<RdapBootstrap> RdapBootstrap::Load(const std::filesystem::path& file,
                                                 std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto bootstrap = Parse(text.str(), error);
    if (!bootstrap) {
        *error = file.string() + ": " + *error;
    }
    return bootstrap;
}

// The map is ordered, so the entries come back sorted.
std::vector<std::string> RdapBootstrap::Entries() const {
    std::vector<std::string> entries;
    for (const auto& [entry, url] : baseUrls_) {
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::string> RdapBootstrap::BaseUrlFor(std::string_view domainOrSuffix) const {
    std::string name = BareLowerName(domainOrSuffix);
    // "a.b.com.cn" -> "a.b.com.cn", "b.com.cn", "com.cn", "cn": the longest first.
    std::string_view rest = name;
    for (;;) {
        // The whole name is tried first, so a name that is itself an entry returns that entry's
        // URL.
        if (auto it = baseUrls_.find(rest); it != baseUrls_.end()) {
            return it->second;
        }
        std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(dot + 1);
    }
}

}  // namespace vorquel::availability
