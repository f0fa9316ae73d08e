// The form's name (GBK bytes) as the label a WHOIS query carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorquel::checkd {

struct QueryLabel {
    std::string ascii;    // lower case; the A-label (xn--...) for a non-ASCII name
    std::string unicode;  // the name in UTF-8 when it differs from ascii, else empty
};

// Decodes the GBK name, lower-cases its ASCII letters and converts it to its
// IDNA 2008 A-label. Nothing comes back for a name that is not one valid
// label: empty, a dot or other character a host name cannot hold, a hyphen
// at either end, more than 63 bytes as A-label, bytes that are not GBK, or a
// character IDNA 2008 does not allow.
std::optional<QueryLabel> ToQueryLabel(std::string_view gbkName);

}  // namespace vorquel::checkd
