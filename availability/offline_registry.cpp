/*
 * Builds the offline registry's set of domains from text or from a file and answers lookups
 * against it. FromText and Load both run ReadDomains over a LineReader capped at
 * kRegistryLineLimit. ReadDomains checks each line with WhyNotRegistryLine, strips the comment,
 * byte order mark, blanks and one trailing dot, and stores the name as MapNameText gives it. Check
 * folds the suffix's ASCII case and looks up the label's A-label form and, when present, its
 * Unicode form.
 */
#include "availability/offline_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "availability/domain_text.h"
#include "availability/registry_file_text.h"
#include "runtime/line_reader.h"

namespace vorquel::availability {
namespace {

// Trims the same blank set from both ends. An all-blank input yields an empty view, which the
// caller treats as a blank line.
std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The text without a UTF-8 sequence cut short at its end.
std::string_view WithoutCutCharacter(std::string_view text) {
    // lead walks back over at most three continuation bytes (10xxxxxx) from the end. For text
    // ending in E4 B8, lead stops one past the E4. The lead byte's top bits give the length the
    // sequence needs (E4 gives 3). Only 2 bytes are present, so the cut sequence is dropped.
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 3 &&
           (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    // Every byte is a continuation byte (three or fewer), so there is nothing to cut before and
    // the text is returned whole.
    if (lead == 0) {
        return text;
    }
    unsigned char first = static_cast<unsigned char>(text[lead - 1]);
    std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return text.size() - (lead - 1) < length ? text.substr(0, lead - 1) : text;
}

// The domains of a registry file's lines, or nothing and why not (the end
// of a sentence starting with the file's name).
std::optional<std::unordered_set<std::string>> ReadDomains(LineReader& lines, std::string* why) {
    std::unordered_set<std::string> domains;
    Line line;
    while (lines.Next(&line)) {
        std::string_view text = line.text;
        std::size_t comment = text.find('#');
        // An over-limit line is only what its start shows; a character cut
        // in two at the limit is no fault of the file.
        std::string_view checked = line.overLimit ? text.substr(0, comment) : text;
        // Only an over-limit line with no '#' in reach can end in a split character. One with '#'
        // is checked only up to the comment.
        if (line.overLimit && comment == std::string_view::npos) {
            checked = WithoutCutCharacter(checked);
        }
        if (std::string fault = WhyNotRegistryLine(checked, line.number); !fault.empty()) {
            *why = fault;
            return std::nullopt;
        }
        // Runs after WhyNotRegistryLine, so bad text reports that fault first. An overlong line
        // passes only when its '#' lies within the limit, since the rest is comment.
        if (line.overLimit && comment == std::string_view::npos) {
            *why = "holds a line longer than any domain name at line " +
                   std::to_string(line.number) + " (over " + std::to_string(kRegistryLineLimit) +
                   " bytes before any '#')";
            return std::nullopt;
        }
        if (line.number == 1 && text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
            comment = text.find('#');
        }
        text = Trim(text.substr(0, comment));
        // One trailing dot marks a fully qualified name. Removing it makes "a.example." and
        // "a.example" the same entry.
        if (!text.empty() && text.back() == '.') {
            text.remove_suffix(1);
        }
        if (!text.empty()) {
            // Duplicate lines collapse into one entry of the set.
            domains.insert(MapNameText(text));
        }
    }
    if (!lines.Error().empty()) {
        *why = "cannot be read: " + lines.Error();
        return std::nullopt;
    }
    return domains;
}

}  // namespace

std::unique_ptr<OfflineRegistry> OfflineRegistry::FromText(std::string_view text,
                                                           std::string* error) {
    LineReader lines(text, kRegistryLineLimit);
    std::string why;
    std::optional<std::unordered_set<std::string>> domains = ReadDomains(lines, &why);
    if (!domains) {
        // FromText's error pointer may be null, unlike Load's.
        if (error != nullptr) {
            *error = "registry " + why;
        }
        return nullptr;
    }
    return std::unique_ptr<OfflineRegistry>(new OfflineRegistry(std::move(*domains)));
}

std::unique_ptr<OfflineRegistry> OfflineRegistry::Load(const std::string& path,
                                                       std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open registry " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    LineReader lines(fd, kRegistryLineLimit);
    std::string why;
    std::optional<std::unordered_set<std::string>> domains = ReadDomains(lines, &why);
    close(fd);
    if (!domains) {
        *error = "registry " + path + " " + why;
        return nullptr;
    }
    return std::unique_ptr<OfflineRegistry>(new OfflineRegistry(std::move(*domains)));
}

Evidence OfflineRegistry::Check(const QueryLabel& label, std::string_view suffix) const {
    // Stored domains were mapped on reading, so the suffix is folded to match. The label's two
    // forms are looked up as given.
    std::string suffixFolded = LowerAscii(suffix);
    bool listed = domains_.contains(label.ascii + suffixFolded) ||
                  (!label.unicode.empty() && domains_.contains(label.unicode + suffixFolded));
    Evidence e;
    e.layer = Layer::Offline;
    e.verdict = listed ? Verdict::Taken : Verdict::Free;
    e.reason = listed ? Reason::Listed : Reason::NotListed;
    e.detail = "sample registry";
    return e;
}

}  // namespace vorquel::availability
