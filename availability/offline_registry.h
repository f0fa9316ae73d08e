// Offline mode's source: a file of registered domains. A domain listed there
// is taken, any other domain of a valid name is free; the results are samples,
// not what any registry says.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "availability/evidence.h"
#include "availability/query_name.h"

namespace vorquel::availability {

class OfflineRegistry {
  public:
    // The file holds one domain per line, UTF-8 or ASCII, lines ending in LF,
    // CRLF or CR; it is read a line at a time, so a file without line ends
    // costs no more memory than a short one. Text from '#' to the end of a
    // line is a comment; surrounding blanks, blank lines, a UTF-8 byte order
    // mark and one trailing '.' are ignored. Domains are kept as they are
    // checked (see MapNameText: letter case ignored in every script). A file
    // that is not such text is refused, with *error saying where.
    static std::unique_ptr<OfflineRegistry> Load(const std::string& path, std::string* error);
    static std::unique_ptr<OfflineRegistry> FromText(std::string_view text,
                                                     std::string* error = nullptr);

    std::size_t Size() const { return domains_.size(); }

    // A label the validator accepted and a suffix with its dot: Taken when the
    // file lists the domain (in its UTF-8 or its A-label form), else Free.
    Evidence Check(const QueryLabel& label, std::string_view suffix) const;

  private:
    explicit OfflineRegistry(std::unordered_set<std::string> domains)
        : domains_(std::move(domains)) {}

    std::unordered_set<std::string> domains_;  // mapped UTF-8, read-only after loading
};

}  // namespace vorquel::availability
