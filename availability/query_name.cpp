#include "availability/query_name.h"

#include <idn2.h>

#include <algorithm>
#include <new>
#include <vector>

#include "availability/domain_text.h"
#include "availability/label_scripts.h"
#include "runtime/gbk.h"

namespace vorquel::availability {
namespace {

// The full stops UTS #46 maps to '.': ASCII, ideographic, full-width and
// half-width ideographic.
constexpr std::string_view kFullStops[] = {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};

bool IsLdh(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Letters, digits and hyphens, 1 to 63 of them, no hyphen at either end, and
// "--" in the third and fourth place only for an A-label. Empty when it is
// one, else why not.
std::string_view HostLabelFault(std::string_view label) {
    if (label.empty()) {
        return kReasonEmptyName;
    }
    if (label.find('.') != std::string_view::npos) {
        return kReasonHoldsDot;
    }
    if (!std::all_of(label.begin(), label.end(), IsLdh)) {
        return kReasonNotLdh;
    }
    if (label.size() > 63) {
        return kReasonLabelTooLong;
    }
    if (label.front() == '-' || label.back() == '-') {
        return kReasonHyphenAtEnd;
    }
    if (label.size() >= 4 && label.substr(2, 2) == "--" && !label.starts_with("xn--")) {
        return kReasonHyphens34;
    }
    return {};
}

// What a libidn2 refusal means for the user.
std::string_view ReasonOf(int idn2Error) {
    switch (idn2Error) {
        case IDN2_MALLOC:
            throw std::bad_alloc();
        case IDN2_ENCODING_ERROR:
            return kReasonNotUtf8;
        case IDN2_CONTEXTJ:
        case IDN2_CONTEXTJ_NO_RULE:
            return kReasonJoiner;
        case IDN2_BIDI:
            return kReasonBidi;
        case IDN2_LEADING_COMBINING:
            return kReasonLeadingMark;
        case IDN2_NOT_NFC:
            return kReasonNotNfc;
        case IDN2_2HYPHEN:
            return kReasonHyphens34;
        case IDN2_HYPHEN_STARTEND:
            return kReasonHyphenAtEnd;
        case IDN2_TOO_BIG_LABEL:
        case IDN2_TOO_BIG_DOMAIN:
        case IDN2_PUNYCODE_BIG_OUTPUT:  // the encoder ran past 63 bytes
            return kReasonALabelTooLong;
        case IDN2_PUNYCODE_BAD_INPUT:
        case IDN2_PUNYCODE_OVERFLOW:
            return kReasonBadPunycode;
        case IDN2_ALABEL_ROUNDTRIP_FAILED:
            return kReasonNotCanonical;
        default:
            return kReasonDisallowed;
    }
}

// One libidn2 conversion: the result, or the library's error code.
int Idn2(int (*convert)(const char*, char**, int), const std::string& in, int flags,
         std::string* out) {
    char* converted = nullptr;
    int rc = convert(in.c_str(), &converted, flags);
    if (rc == IDN2_OK && converted != nullptr) {
        out->assign(converted);
    } else if (rc == IDN2_OK) {
        rc = IDN2_MALLOC;
    }
    idn2_free(converted);
    return rc;
}

int ToAscii(const char* in, char** out, int flags) {
    return idn2_to_ascii_8z(in, out, flags);
}
int ToUnicode(const char* in, char** out, int flags) {
    return idn2_to_unicode_8z8z(in, out, flags);
}

// UTS #46 mapping (nontransitional, as browsers apply it; STD3 rules, so
// nothing maps to a character a host name cannot hold) followed by the
// IDNA 2008 checks of the mapped label.
constexpr int kMappingFlags = IDN2_NONTRANSITIONAL;
// IDNA 2008 alone: the label must already be what it maps to.
constexpr int kStrictFlags = IDN2_NO_TR46;

std::optional<QueryLabel> Invalid(std::string* why, std::string_view reason) {
    if (why != nullptr) {
        *why = std::string(reason);
    }
    return std::nullopt;
}

// The mapped form of one label without dots, or nothing when the mapping or
// the IDNA 2008 checks refuse it (*error: libidn2's code).
std::optional<std::string> MapLabel(std::string_view label, int* error) {
    if (IsAscii(label)) {
        return LowerAscii(label);
    }
    std::string alabel;
    *error = Idn2(ToAscii, std::string(label), kMappingFlags, &alabel);
    if (*error != IDN2_OK) {
        return std::nullopt;
    }
    std::string mapped;
    *error = Idn2(ToUnicode, alabel, 0, &mapped);
    if (*error != IDN2_OK) {
        return std::nullopt;
    }
    return mapped;
}

// A U-label (what a typed name mapped to, or what an A-label decoded to)
// held to IDNA 2008 as it stands: its A-label must be `expected` (when given)
// and its letters of one script.
std::optional<QueryLabel> CheckULabel(const std::string& ulabel, std::string_view expected,
                                      std::string* why) {
    std::string alabel;
    if (int rc = Idn2(ToAscii, ulabel, kStrictFlags, &alabel); rc != IDN2_OK) {
        return Invalid(why, ReasonOf(rc));
    }
    if (!expected.empty() && alabel != expected) {
        return Invalid(why, kReasonNotCanonical);
    }
    if (std::string_view fault = HostLabelFault(alabel); !fault.empty()) {
        return Invalid(why, fault == kReasonLabelTooLong ? kReasonALabelTooLong : fault);
    }
    if (MixesScripts(ulabel)) {
        return Invalid(why, kReasonMixedScripts);
    }
    QueryLabel label;
    label.ascii = alabel;
    label.unicode = alabel == ulabel ? std::string() : ulabel;
    return label;
}

}  // namespace

std::string MapNameText(std::string_view utf8Text) {
    if (IsAscii(utf8Text)) {
        return LowerAscii(utf8Text);  // the only mapping plain ASCII needs
    }
    if (!IsUtf8Text(utf8Text)) {
        return std::string(utf8Text);
    }
    std::string mapped;
    while (true) {
        std::size_t stop = std::string_view::npos;
        std::size_t stopLength = 0;
        for (std::string_view fullStop : kFullStops) {
            std::size_t at = utf8Text.find(fullStop);
            if (at < stop) {
                stop = at;
                stopLength = fullStop.size();
            }
        }
        std::string_view label = utf8Text.substr(0, stop);
        int error = IDN2_OK;
        std::optional<std::string> done = MapLabel(label, &error);
        if (error == IDN2_MALLOC) {
            throw std::bad_alloc();
        }
        mapped += done ? *done : LowerAscii(label);
        if (stop == std::string_view::npos) {
            return mapped;
        }
        mapped += '.';
        utf8Text.remove_prefix(stop + stopLength);
    }
}

std::optional<QueryLabel> ToQueryLabelUtf8(std::string_view utf8Name, std::string* why) {
    if (utf8Name.empty()) {
        return Invalid(why, kReasonEmptyName);
    }
    if (utf8Name.find('\0') != std::string_view::npos) {
        return Invalid(why, kReasonNulByte);
    }
    if (!IsUtf8Text(utf8Name)) {
        return Invalid(why, kReasonNotUtf8);
    }
    if (IsAscii(utf8Name)) {
        std::string name = LowerAscii(utf8Name);
        if (std::string_view fault = HostLabelFault(name); !fault.empty()) {
            return Invalid(why, fault);
        }
        if (!name.starts_with("xn--")) {
            return QueryLabel{name, {}};
        }
        // Typed as an A-label: it must decode, and what it decodes to must be
        // a valid U-label whose A-label is exactly this one.
        std::string decoded;
        int rc = Idn2(ToUnicode, name, 0, &decoded);
        if (rc != IDN2_OK || decoded == name || decoded.empty()) {
            return Invalid(why, rc == IDN2_OK ? kReasonBadPunycode : ReasonOf(rc));
        }
        if (IsAscii(decoded)) {
            return Invalid(why, kReasonNotCanonical);  // Punycode of plain letters
        }
        return CheckULabel(decoded, name, why);
    }
    int error = IDN2_OK;
    std::optional<std::string> mapped = MapLabel(utf8Name, &error);
    if (!mapped) {
        return Invalid(why, ReasonOf(error));
    }
    if (IsAscii(*mapped)) {
        // Full-width letters and the like: they map to plain ASCII.
        return ToQueryLabelUtf8(*mapped, why);
    }
    return CheckULabel(*mapped, {}, why);
}

std::optional<QueryLabel> ToQueryLabel(std::string_view gbkName, std::string* why) {
    if (gbkName.empty()) {
        return Invalid(why, kReasonEmptyName);
    }
    if (!IsGbkText(gbkName)) {
        return Invalid(why, kReasonNotGbk);
    }
    return ToQueryLabelUtf8(GbkToUtf8(gbkName), why);
}

bool IsDomainLabel(std::string_view gbkName) {
    return ToQueryLabel(gbkName).has_value();
}

}  // namespace vorquel::availability
