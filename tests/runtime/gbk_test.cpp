// Conversions between GBK and UTF-8 at the program's edges.
#include "runtime/gbk.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorquel
