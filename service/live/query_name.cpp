#include "service/live/query_name.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/gbk.h"

namespace vorquel::checkd {
namespace {

bool IsLdh(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Letters, digits and hyphens, 1 to 63 of them, no hyphen at either end, and
// "--" in the third and fourth place only for an A-label.
bool IsHostLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    if (!std::all_of(label.begin(), label.end(), IsLdh)) {
        return false;
    }
    return label.size() < 4 || label.substr(2, 2) != "--" || label.starts_with("xn--");
}

std::optional<std::string> Idn2(int (*convert)(const char*, char**, int), const std::string& in,
                                int flags) {
    char* out = nullptr;
    if (convert(in.c_str(), &out, flags) != IDN2_OK || out == nullptr) {
        return std::nullopt;
    }
    std::string result(out);
    idn2_free(out);
    return result;
}

int ToAscii(const char* in, char** out, int flags) {
    return idn2_to_ascii_8z(in, out, flags);
}
int ToUnicode(const char* in, char** out, int flags) {
    return idn2_to_unicode_8z8z(in, out, flags);
}

}  // namespace

std::optional<QueryLabel> ToQueryLabel(std::string_view gbkName) {
    if (gbkName.empty() || gbkName.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    bool ascii = std::all_of(gbkName.begin(), gbkName.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string utf8 = GbkToUtf8(gbkName);
    if (utf8.find("\xEF\xBF\xBD") != std::string::npos) {
        return std::nullopt;  // bytes that are not GBK
    }
    for (char& c : utf8) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    QueryLabel label;
    if (ascii) {
        if (!IsHostLabel(utf8)) {
            return std::nullopt;
        }
        if (utf8.starts_with("xn--")) {
            // Typed as an A-label: it must decode to a valid U-label.
            std::optional<std::string> decoded = Idn2(ToUnicode, utf8, 0);
            if (!decoded || *decoded == utf8) {
                return std::nullopt;
            }
            label.unicode = *decoded;
        }
        label.ascii = utf8;
        return label;
    }
    // Strict IDNA 2008 (no UTS #46 mapping): input normalized to NFC, and a
    // character the protocol disallows (upper-case non-ASCII, full-width
    // forms, symbols) makes the name invalid rather than being mapped.
    std::optional<std::string> alabel = Idn2(ToAscii, utf8, IDN2_NFC_INPUT | IDN2_NO_TR46);
    if (!alabel || !alabel->starts_with("xn--") || !IsHostLabel(*alabel)) {
        return std::nullopt;
    }
    label.ascii = *alabel;
    label.unicode = utf8;
    return label;
}

}  // namespace vorquel::checkd
