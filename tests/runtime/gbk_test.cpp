// Conversions between GBK and UTF-8 at the program's edges.
#include "runtime/gbk.h"

#include <gtest/gtest.h>

#include <optional>

namespace vorquel {
namespace {

TEST(Gbk, ConvertsBothWays) {
    struct Case {
        std::string utf8;
        Text gbk;
    };
    const Case cases[] = {
        {"列表文件.txt", "\xC1\xD0\xB1\xED\xCE\xC4\xBC\xFE.txt"},
        {"未注册域名", "\xCE\xB4\xD7\xA2\xB2\xE1\xD3\xF2\xC3\xFB"},
        {"丄乤", "\x81\x41\x81\x61"},  // trail bytes in the ASCII letter range
        {"€", "\x80"},                 // code page 936's single-byte euro sign
        {"plain ascii\r\n", "plain ascii\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(Gbk, BadBytesAreReplacedOneByOne) {
    EXPECT_EQ(GbkToUtf8("a\xFF"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(GbkToUtf8("a\x81"), "a\xEF\xBF\xBD");       // lead byte cut off at the end
    EXPECT_EQ(GbkToUtf8("\x81\x20x"), "\xEF\xBF\xBD x");  // bad trail: it is read again
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");                   // not in GBK: one '?'
    EXPECT_EQ(Utf8ToGbk("a\xC3"
                        "b"),
              "a?b");                       // broken UTF-8
    EXPECT_EQ(Utf8ToGbk("\xE4\xB8"), "?");  // cut short at the end
}

// The exact conversions refuse what the lenient ones would replace.
TEST(Gbk, ExactConversionsRefuseWhatCannotBeHeld) {
    struct Case {
        const char* what;
        std::string bytes;
        bool utf8;                       // IsUtf8Text
        std::optional<std::string> gbk;  // Utf8ToGbkExactly
        bool isGbk;                      // IsGbkText
    };
    const Case cases[] = {
        {"ASCII", "abc\r\n", true, "abc\r\n", true},
        {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", true, "\xD6\xD0\xCE\xC4", false},
        {"the GBK of 中文", "\xD6\xD0\xCE\xC4", false, std::nullopt, true},
        {"Hangul, not in GBK", "\xED\x95\x9C", true, std::nullopt, false},
        {"an emoji, not in GBK", "a\xF0\x9F\x98\x80", true, std::nullopt, true},
        {"overlong '/'", "\xC0\xAF", false, std::nullopt, true},
        {"overlong three-byte form", "\xE0\x80\xAF", false, std::nullopt, false},
        {"a surrogate", "\xED\xA0\x80", false, std::nullopt, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, std::nullopt, true},
        {"cut short", "\xE4\xB8", false, std::nullopt, true},
        {"a lone GBK lead byte at the end", "ab\xD6", false, std::nullopt, false},
        {"0xFF", "\xFF", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf8Text(c.bytes), c.utf8) << c.what;
        EXPECT_EQ(Utf8ToGbkExactly(c.bytes), c.gbk) << c.what;
        EXPECT_EQ(IsGbkText(c.bytes), c.isGbk) << c.what;
    }
}

TEST(Gbk, TheConverterCheckSeesAMissingConverter) {
    EXPECT_TRUE(GbkConverterAvailable());
    MakeGbkConverterUnavailableForTesting(true);
    EXPECT_FALSE(GbkConverterAvailable());
    MakeGbkConverterUnavailableForTesting(false);
    EXPECT_TRUE(GbkConverterAvailable());
}

}  // namespace
}  // namespace vorquel
