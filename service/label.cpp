/*
 * Decides whether a GBK name can be a registrable label. IsDomainLabel checks the name byte by
 * byte and limits an all-ASCII name to 63 bytes. A name with GBK characters is converted to UTF-8
 * and decoded to code points. Its punycode length, computed by PunycodeLength with Adapt, plus
 * four bytes for the xn-- prefix, must then fit.
 */
#include "service/label.h"

#include "runtime/gbk.h"

namespace vorquel::checkd {
namespace {

constexpr std::size_t kMaxLabelBytes = 63;

bool IsLabelAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Decodes UTF-8 that is known to be well formed (it comes from GbkToUtf8).
std::u32string DecodeUtf8(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the count of continuation bytes. E4 B8 AD has 2 extra, and the
        // masked bits build 0x4 << 6 | 0x38 = 0x138, then 0x138 << 6 | 0x2D = 0x4E2D.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0   ? c
                      : extra == 1 ? (c & 0x1F)
                      : extra == 2 ? (c & 0x0F)
                                   : (c & 0x07);
        // The bound on i + k stops a sequence cut short at the end from reading past the string.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Rescales the bias after each encoded code point. Delta is divided by 700 on the first and by 2
// afterwards, then grown by delta / points. It is then divided by 35 while above 455, and each
// division adds 36 to k.
std::size_t Adapt(std::size_t delta, std::size_t points, bool first) {
    constexpr std::size_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::size_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

}  // namespace

std::size_t PunycodeLength(const std::u32string& input) {
    constexpr std::size_t kBase = 36, kTmin = 1, kTmax = 26;
    std::size_t basic = 0;
    for (char32_t c : input) {
        if (c < 0x80) {
            ++basic;
        }
    }
    // Basic code points are copied as they are, plus one delimiter when there are any, so "ab"
    // alone measures 3.
    std::size_t length = basic + (basic > 0 ? 1 : 0);
    char32_t n = 0x80;
    std::size_t delta = 0, bias = 72, handled = basic;
    while (handled < input.size()) {
        char32_t m = U'\U0010FFFF';
        for (char32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        delta += static_cast<std::size_t>(m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) {
                ++delta;
            } else if (c == n) {
                std::size_t q = delta;
                // Each variable-length digit of delta adds one byte. The loop stops at the first
                // digit below its threshold t, and that final digit is counted after the loop.
                for (std::size_t k = kBase;; k += kBase) {
                    std::size_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
                    if (q < t) {
                        break;
                    }
                    ++length;
                    q = (q - t) / (kBase - t);
                }
                ++length;
                bias = Adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return length;
}

bool IsDomainLabel(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.back() == '-') {
        return false;
    }
    bool ascii = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            if (!IsLabelAscii(c)) {
                return false;
            }
            continue;
        }
        // A GBK double-byte character: lead 0x81..0xFE, trail 0x40..0xFE except 0x7F.
        if (c == 0x80 || c == 0xFF || i + 1 >= name.size()) {
            return false;
        }
        auto trail = static_cast<unsigned char>(name[i + 1]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) {
            return false;
        }
        ascii = false;
        ++i;
    }
    if (ascii) {
        return name.size() <= kMaxLabelBytes;
    }
    std::string utf8 = GbkToUtf8(name);
    if (utf8.find("\xEF\xBF\xBD") != std::string::npos) {  // a pair with no Unicode character
        return false;
    }
    return 4 + PunycodeLength(DecodeUtf8(utf8)) <= kMaxLabelBytes;
}

}  // namespace vorquel::checkd
