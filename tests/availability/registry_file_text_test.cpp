// Which bytes the lines of a registry file may hold: UTF-8 text.
#include <gtest/gtest.h>

#include "availability/registry_file_text.h"

namespace vorquel::availability {
namespace {

// ASCII text as UTF-16 little-endian, without a byte order mark.
std::string Utf16Le(std::string_view ascii) {
    // Each ASCII byte is followed by a zero byte, the little-endian UTF-16 form of characters
    // below 0x80. So "abc" becomes six bytes, and the unmarked case is refused at its first zero,
    // byte 2.
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Line by line, as the registry is read: the text of line `number`.
TEST(RegistryFileText, Utf8LinesAreReadAndEverythingElseIsRefusedWithWhere) {
    // number is passed through to check that the reason names the right line. Byte positions in
    // the reasons count from 1: the lone continuation in "a\x80.com" is reported at byte 2.
    struct Case {
        const char* what;
        std::string line;
        std::size_t number;
        const char* why;  // part of the reason; empty: accepted
    };
    // Several rows use the (pointer, length) std::string constructor because their literals hold
    // NUL bytes. The plain const char* constructor would stop at the first of them.
    const std::vector<Case> cases{
        {"ASCII", "abc.com", 1, ""},
        {"empty", "", 1, ""},
        {"UTF-8 byte order mark and Chinese", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87.com", 1, ""},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80.com", 3, ""},
        {"UTF-16 LE with its mark", "\xFF\xFE" + Utf16Le("abc.com"), 1, "UTF-16"},
        {"UTF-16 BE with its mark", std::string("\xFE\xFF\0a\0b", 6), 1, "UTF-16"},
        {"UTF-32 LE with its mark", std::string("\xFF\xFE\0\0a\0\0\0", 8), 1, "UTF-32"},
        {"UTF-32 BE with its mark", std::string("\0\0\xFE\xFF\0\0\0a", 8), 1, "UTF-32"},
        {"UTF-16 LE without a mark", Utf16Le("abc.com"), 1, "NUL byte at line 1 (byte 2 of"},
        {"a NUL on the third line", std::string("c\0.com", 6), 3, "NUL byte at line 3 (byte 2 of"},
        {"GBK bytes", "\xD6\xD0\xCE\xC4.com", 2, "not UTF-8 at line 2 (byte 1 of"},
        {"a lone continuation byte", "a\x80.com", 1, "not UTF-8 at line 1 (byte 2 of"},
        {"a sequence cut short at the end", "abc.\xE4\xB8", 1, "not UTF-8 at line 1 (byte 5 of"},
        {"an overlong slash", "a\xC0\xAF.com", 1, "not UTF-8"},
        {"an overlong three-byte form", "a\xE0\x80\xAF.com", 1, "not UTF-8"},
        {"a surrogate", "a\xED\xA0\x80.com", 1, "not UTF-8"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80.com", 1, "not UTF-8"},
        {"Latin-1", "caf\xE9.com", 1, "not UTF-8 at line 1 (byte 4 of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why = WhyNotRegistryLine(c.line, c.number);
        // For an accepted line the reason must be exactly empty, not merely lack the expected
        // words.
        if (std::string_view(c.why).empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace vorquel::availability
