// Availability from a file of registered domains: a domain listed there is
// taken, any other domain of a valid name is free.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "service/availability.h"

namespace vorquel::checkd {

class RegistrySource : public AvailabilitySource {
  public:
    // The file holds one domain per line, UTF-8 or ASCII. Text from '#' to the
    // end of a line is a comment; surrounding blanks, blank lines, a UTF-8 byte
    // order mark and one trailing '.' are ignored.
    static std::unique_ptr<RegistrySource> Load(const std::string& path, std::string* error);
    static std::unique_ptr<RegistrySource> FromText(std::string_view text);

    std::size_t Size() const { return domains_.size(); }

    // Names that IsDomainLabel rejects give Unknown; other domains are looked up
    // by their UTF-8 text with ASCII letters folded to lower case.
    std::vector<Availability> Check(std::string_view name,
                                    const std::vector<std::string>& suffixes) override;

  private:
    explicit RegistrySource(std::unordered_set<std::string> domains)
        : domains_(std::move(domains)) {}

    std::unordered_set<std::string> domains_;  // folded UTF-8, read-only after loading
};

}  // namespace vorquel::checkd
