// The one name rule: which second-level names can be checked at all, the
// form they are checked in, and the label a registry query carries. The
// engine, the command line and the service's form all apply it before
// anything is sent: a name it refuses is never free and never asked about.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorquel::availability {

// Why a name is refused, one short text per reason.
inline constexpr std::string_view kReasonEmptyName = "empty name";
inline constexpr std::string_view kReasonNulByte = "holds a NUL byte";
inline constexpr std::string_view kReasonNotUtf8 = "bytes that are not UTF-8";
inline constexpr std::string_view kReasonNotGbk = "bytes that are not GBK";
inline constexpr std::string_view kReasonHoldsDot = "holds a dot";
inline constexpr std::string_view kReasonNotLdh =
    "holds a character other than letters, digits and '-'";
inline constexpr std::string_view kReasonHyphenAtEnd = "starts or ends with '-'";
inline constexpr std::string_view kReasonHyphens34 = "'--' in the third and fourth place";
inline constexpr std::string_view kReasonLabelTooLong = "longer than 63 bytes";
inline constexpr std::string_view kReasonALabelTooLong = "too long as an A-label (over 63 bytes)";
inline constexpr std::string_view kReasonDisallowed = "disallowed character";
inline constexpr std::string_view kReasonJoiner = "joiner (ZWJ or ZWNJ) where none may stand";
inline constexpr std::string_view kReasonBidi = "breaks the rule for right-to-left text";
inline constexpr std::string_view kReasonLeadingMark = "starts with a combining mark";
inline constexpr std::string_view kReasonNotNfc = "not in Unicode normal form C";
inline constexpr std::string_view kReasonMixedScripts = "mixed scripts";
inline constexpr std::string_view kReasonBadPunycode = "bad Punycode";
inline constexpr std::string_view kReasonNotCanonical = "A-label not in its canonical form";

struct QueryLabel {
    std::string ascii;    // lower case; the A-label (xn--...) for a non-ASCII name
    std::string unicode;  // the name in UTF-8 when it differs from ascii, else empty
};

// Text as it is checked: upper-case letters of every script folded to lower
// case and the other UTS #46 mappings applied (full-width forms to their
// plain letters, U+3002 and the other full stops to '.', soft hyphens
// dropped), label by label, the way browsers read typed names. A label the
// mapping refuses is kept as typed (ASCII letters folded), for the validator
// to say why. Bytes that are not UTF-8 come back unchanged.
std::string MapNameText(std::string_view utf8Text);

// The name, mapped as above, as one label to query. Nothing comes back for a
// name that is not one valid IDNA 2008 label whose A-label round-trips: an
// "xn--" label is decoded and held to the same rule, a label mixing scripts
// is refused (except Han with Hiragana and Katakana, Han with Hangul, and
// ASCII digits and '-' with any script). *why, when given, is one of the
// reasons above.
std::optional<QueryLabel> ToQueryLabelUtf8(std::string_view utf8Name, std::string* why = nullptr);

// The same for a name in GBK bytes (as the check form carries it); bytes that
// are not GBK make it invalid.
std::optional<QueryLabel> ToQueryLabel(std::string_view gbkName, std::string* why = nullptr);

// True when ToQueryLabel accepts the GBK name.
bool IsDomainLabel(std::string_view gbkName);

}  // namespace vorquel::availability
