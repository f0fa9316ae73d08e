// The RDAP bootstrap registry for domain names (RFC 9224): which RDAP service
// answers for which TLD. The program ships a snapshot of the file in the
// registry's own format (data/rdap-bootstrap.json).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::availability {

class RdapBootstrap {
  public:
    // Reads the file's JSON: {"version", "publication", "services": [[[labels...],
    // [urls...]], ...]}. nullopt, with the reason in *error, when it is not that.
    static std::optional<RdapBootstrap> Parse(std::string_view json, std::string* error);
    static std::optional<RdapBootstrap> Load(const std::filesystem::path& file, std::string* error);

    // The base URL (ending in "/") for a domain or suffix: the entry with the
    // most labels that ends the name ("com.cn" before "cn"). nullopt when no
    // entry covers it.
    std::optional<std::string> BaseUrlFor(std::string_view domainOrSuffix) const;

    std::size_t size() const { return baseUrls_.size(); }
    // The file's "publication" time as written ("2026-06-26T18:00:02Z"); empty when absent.
    const std::string& Publication() const { return publication_; }
    // The entries ("com", "com.cn"), lower case.
    std::vector<std::string> Entries() const;

  private:
    std::map<std::string, std::string, std::less<>> baseUrls_;  // entry (lower case) -> URL
    std::string publication_;
};

}  // namespace vorquel::availability
