/*
 * Both escapers share one loop that keeps printable ASCII from a chosen lowest byte up and writes
 * every other byte as two hex digits; the path decoder turns percent escapes back into bytes
 * before they are escaped.
 */
#include "service/log_text.h"

#include "service/hex_digit.h"

namespace vorquel::checkd {
namespace {

std::string Escape(std::string_view bytes, unsigned char lowestKept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // 0x7F and the backslash are escaped too, so a "\x" in the output always begins an escape
        // and never comes from the input itself.
        if (c >= lowestKept && c < 0x7F && c != '\\') {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace

std::string EscapeRequestData(std::string_view bytes) {
    return Escape(bytes, 0x21);
}

std::string EscapeLine(std::string_view text) {
    return Escape(text, 0x20);
}

std::string DecodeTargetPath(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        int high = -1, low = -1;
        // i + 2 < size needs both digits inside the path: "%41" becomes 'A', while a trailing "%4"
        // is copied unchanged.
        if (target[i] == '%' && i + 2 < target.size() && (high = HexValue(target[i + 1])) >= 0 &&
            (low = HexValue(target[i + 2])) >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(target[i]);
        }
    }
    return out;
}

}  // namespace vorquel::checkd
