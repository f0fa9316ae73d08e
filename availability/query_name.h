// The one label validator: which second-level names can be checked at all,
// and the label a registry query carries. Offline and live decide alike: a
// name this rejects is never free and never sent anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorquel::availability {

struct QueryLabel {
    std::string ascii;    // lower case; the A-label (xn--...) for a non-ASCII name
    std::string unicode;  // the name in UTF-8 when it differs from ascii, else empty
};

// Lower-cases the name's ASCII letters and converts it to its IDNA 2008
// A-label. Nothing comes back for a name that is not one valid label: empty,
// a dot or other character a host name cannot hold, a hyphen at either end,
// "--" in the third and fourth place of a name that is not an A-label, more
// than 63 bytes as A-label, bytes that are not UTF-8, or a character IDNA
// 2008 does not allow (full-width forms, ideographic spaces and stops,
// circled digits, upper-case non-ASCII letters). *why, when given, says in a
// few words what is wrong.
std::optional<QueryLabel> ToQueryLabelUtf8(std::string_view utf8Name, std::string* why = nullptr);

// The same for a name in GBK bytes (as the check form carries it); bytes that
// are not GBK make it invalid.
std::optional<QueryLabel> ToQueryLabel(std::string_view gbkName, std::string* why = nullptr);

// True when ToQueryLabel accepts the GBK name.
bool IsDomainLabel(std::string_view gbkName);

}  // namespace vorquel::availability
