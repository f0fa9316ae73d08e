#include "availability/query_name.h"

#include <idn2.h>

#include <algorithm>

#include "runtime/gbk.h"

namespace vorquel::availability {
namespace {

bool IsLdh(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Letters, digits and hyphens, 1 to 63 of them, no hyphen at either end, and
// "--" in the third and fourth place only for an A-label. Empty when it is
// one, else why not.
std::string HostLabelFault(std::string_view label) {
    if (label.empty()) {
        return "empty";
    }
    if (label.size() > 63) {
        return "longer than 63 bytes";
    }
    if (!std::all_of(label.begin(), label.end(), IsLdh)) {
        return "holds a character other than letters, digits and '-'";
    }
    if (label.front() == '-' || label.back() == '-') {
        return "starts or ends with '-'";
    }
    if (label.size() >= 4 && label.substr(2, 2) == "--" && !label.starts_with("xn--")) {
        return "'--' in the third and fourth place";
    }
    return {};
}

std::optional<std::string> Idn2(int (*convert)(const char*, char**, int), const std::string& in,
                                int flags) {
    char* out = nullptr;
    if (convert(in.c_str(), &out, flags) != IDN2_OK || out == nullptr) {
        idn2_free(out);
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

std::optional<QueryLabel> Invalid(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QueryLabel> ToQueryLabelUtf8(std::string_view utf8Name, std::string* why) {
    if (utf8Name.empty()) {
        return Invalid(why, "empty");
    }
    if (utf8Name.find('\0') != std::string_view::npos) {
        return Invalid(why, "holds a NUL byte");
    }
    bool ascii = std::all_of(utf8Name.begin(), utf8Name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string name(utf8Name);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    QueryLabel label;
    if (ascii) {
        if (std::string fault = HostLabelFault(name); !fault.empty()) {
            return Invalid(why, fault);
        }
        if (name.starts_with("xn--")) {
            // Typed as an A-label: it must decode to a valid U-label.
            std::optional<std::string> decoded = Idn2(ToUnicode, name, 0);
            if (!decoded || *decoded == name) {
                return Invalid(why, "not a valid A-label");
            }
            label.unicode = *decoded;
        }
        label.ascii = name;
        return label;
    }
    // Strict IDNA 2008 (no UTS #46 mapping): input normalized to NFC, and a
    // character the protocol disallows (upper-case non-ASCII, full-width
    // forms, symbols, ideographic stops and spaces) makes the name invalid
    // rather than being mapped to something the user did not type.
    std::optional<std::string> alabel = Idn2(ToAscii, name, IDN2_NFC_INPUT | IDN2_NO_TR46);
    if (!alabel || !alabel->starts_with("xn--")) {
        return Invalid(why, "holds a character IDNA 2008 does not allow");
    }
    if (std::string fault = HostLabelFault(*alabel); !fault.empty()) {
        return Invalid(why, fault);
    }
    label.ascii = *alabel;
    label.unicode = name;
    return label;
}

std::optional<QueryLabel> ToQueryLabel(std::string_view gbkName, std::string* why) {
    if (gbkName.empty()) {
        return Invalid(why, "empty");
    }
    std::string utf8 = GbkToUtf8(gbkName);
    if (utf8.find("\xEF\xBF\xBD") != std::string::npos) {
        return Invalid(why, "bytes that are not GBK");
    }
    return ToQueryLabelUtf8(utf8, why);
}

bool IsDomainLabel(std::string_view gbkName) {
    return ToQueryLabel(gbkName).has_value();
}

}  // namespace vorquel::availability
