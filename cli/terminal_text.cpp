/*
 * Measures and cleans UTF-8 text for a terminal. Next decodes one character at a time and turns a
 * malformed byte into U+FFFD, moving on by one byte. DisplayWidth, Printable and PadTo each walk
 * the text with it: widths count listed ranges as two columns, and Printable copies each good
 * character's own bytes.
 */
#include "cli/terminal_text.h"

namespace vorquel::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one UTF-8 character at text[*i]; U+FFFD and one byte for a bad one.
char32_t Next(std::string_view text, std::size_t* i, bool* bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(*i);
    // Continuation bytes (0x80–0xBF) and leads from 0xF8 up give length 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    *bad = false;
    if (length == 0 || *i + length > text.size()) {
        *bad = true;
        // Skipping only the lead byte lets the next call start again at the byte after it.
        ++*i;
        return 0xFFFD;
    }
    // The mask keeps the lead's payload bits: length 3 gives 0x7F >> 3 = 0x0F, four bits.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(*i + k) & 0xC0) != 0x80) {
            *bad = true;
            ++*i;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(*i + k) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
    // surrogates.
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        *bad = true;
        ++*i;
        return 0xFFFD;
    }
    *i += length;
    return c;
}

bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

bool IsControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    bool bad = false;
    for (std::size_t i = 0; i < utf8.size();) {
        // A bad byte decodes to U+FFFD, which is not wide, so it counts one column.
        width += IsWide(Next(utf8, &i, &bad)) ? 2 : 1;
    }
    return width;
}

std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    bool bad = false;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t start = i;
        char32_t c = Next(utf8, &i, &bad);
        if (bad || IsControl(c)) {
            out += kReplacement;
        } else {
            // The original bytes are copied, not re-encoded from c.
            out += utf8.substr(start, i - start);
        }
    }
    return out;
}

std::string PadTo(std::string_view utf8, std::size_t columns) {
    std::string out(utf8);
    std::size_t width = DisplayWidth(utf8);
    // Text already at or past the width comes back unchanged, never cut.
    if (width < columns) {
        out.append(columns - width, ' ');
    }
    return out;
}

}  // namespace vorquel::cli
