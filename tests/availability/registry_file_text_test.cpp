// Which bytes a registry file may hold: UTF-8 text with LF or CRLF line ends.
#include <gtest/gtest.h>

#include "availability/registry_file_text.h"

namespace vorquel::availability {
namespace {

// ASCII text as UTF-16 little-endian, without a byte order mark.
std::string Utf16Le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(RegistryFileText, Utf8WithLfOrCrlfIsReadAndEverythingElseIsRefusedWithWhere) {
    struct Case {
        const char* what;
        std::string text;
        const char* why;  // part of the reason; empty: accepted
    };
    const std::vector<Case> cases{
        {"ASCII with LF", "abc.com\nxyz.net\n", ""},
        {"CRLF line ends", "abc.com\r\nxyz.net\r\n", ""},
        {"no final line end", "abc.com", ""},
        {"empty", "", ""},
        {"UTF-8 byte order mark and Chinese", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87.com\n", ""},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80.com\n", ""},
        {"UTF-16 LE with its mark", "\xFF\xFE" + Utf16Le("abc.com\n"), "UTF-16"},
        {"UTF-16 BE with its mark", std::string("\xFE\xFF\0a\0b", 6), "UTF-16"},
        {"UTF-32 LE with its mark", std::string("\xFF\xFE\0\0a\0\0\0", 8), "UTF-32"},
        {"UTF-32 BE with its mark", std::string("\0\0\xFE\xFF\0\0\0a", 8), "UTF-32"},
        {"UTF-16 LE without a mark", Utf16Le("abc.com\n"), "NUL byte at line 1 (byte 1)"},
        {"a NUL on the third line", std::string("a.com\nb.com\nc\0.com\n", 19),
         "NUL byte at line 3 (byte 13)"},
        {"CR-only line ends", "abc.com\rxyz.net\r", "CR alone at line 1 (byte 7)"},
        {"a CR at the very end", "abc.com\nxyz.net\r", "CR alone at line 2 (byte 15)"},
        {"GBK bytes", "abc.com\n\xD6\xD0\xCE\xC4.com\n", "not UTF-8 at line 2 (byte 8)"},
        {"a lone continuation byte", "a\x80.com\n", "not UTF-8 at line 1 (byte 1)"},
        {"a sequence cut short at the end", "abc.\xE4\xB8", "not UTF-8 at line 1 (byte 4)"},
        {"an overlong slash", "a\xC0\xAF.com\n", "not UTF-8"},
        {"an overlong three-byte form", "a\xE0\x80\xAF.com\n", "not UTF-8"},
        {"a surrogate", "a\xED\xA0\x80.com\n", "not UTF-8"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80.com\n", "not UTF-8"},
        {"Latin-1", "caf\xE9.com\n", "not UTF-8 at line 1 (byte 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why = WhyNotRegistryText(c.text);
        if (std::string_view(c.why).empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace vorquel::availability
