// The form's GBK name as the label of a WHOIS query.
#include <gtest/gtest.h>

#include "availability/query_name.h"
#include "runtime/gbk.h"

namespace vorquel::availability {
namespace {

TEST(ToQueryLabel, ValidNamesBecomeLowerCaseAsciiOrTheirALabel) {
    struct Case {
        std::string gbk;
        const char* ascii;
        const char* unicode;
    };
    const Case cases[] = {
        {"abc", "abc", ""},
        {"ABC-123", "abc-123", ""},
        {"0", "0", ""},
        {std::string(63, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         ""},
        {Utf8ToGbk("中文"), "xn--fiq228c", "中文"},
        {Utf8ToGbk("例子"), "xn--fsqu00a", "例子"},
        {Utf8ToGbk("中文ABC"), "xn--abc-u68do18h", "中文abc"},
        {"XN--FIQ228C", "xn--fiq228c", "中文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GbkToUtf8(c.gbk));
        std::optional<QueryLabel> label = ToQueryLabel(c.gbk);
        ASSERT_TRUE(label.has_value());
        EXPECT_EQ(label->ascii, c.ascii);
        EXPECT_EQ(label->unicode, c.unicode);
    }
}

// 27 times 中文: its A-label is 65 bytes long (26 times would be 63).
std::string LongChineseName() {
    std::string utf8;
    for (int i = 0; i < 27; ++i) {
        utf8 += "中文";
    }
    return Utf8ToGbk(utf8);
}

TEST(ToQueryLabel, NamesThatAreNoLabelGetNoQuery) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"dot", "a.b"},
        {"space", "a b"},
        {"underscore", "a_b"},
        {"form characters", "abc&com=.com"},
        {"leading hyphen", "-abc"},
        {"trailing hyphen", "abc-"},
        {"hyphens in third and fourth place", "ab--cd"},
        {"64 letters", std::string(64, 'a')},
        {"zero byte", std::string("ab\0c", 4)},
        {"bytes that are not GBK", "ab\x81"},
        {"A-label that does not decode", "xn--abc-"},
        {"full-width letters", Utf8ToGbk("ＡＢＣ")},
        {"ideographic full stop", Utf8ToGbk("中文。中国")},
        {"ideographic full stop at the end", Utf8ToGbk("abc。")},
        {"ideographic space", Utf8ToGbk("ab\u3000c")},
        {"ideographic space alone", Utf8ToGbk("\u3000")},
        {"circled digit", Utf8ToGbk("①")},
        {"hyphens in third and fourth place, short", "ab--c"},
        {"A-label of 65 bytes", LongChineseName()},
    };
    for (const auto& [what, gbk] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(ToQueryLabel(gbk).has_value());
    }
}

// The command line reads names as UTF-8: the same rule, and a few words on
// what is wrong for the user.
TEST(ToQueryLabelUtf8, SameRuleAsTheFormAndSaysWhy) {
    const std::pair<const char*, const char*> invalid[] = {
        {"", "empty"},
        {"-abc", "'-'"},
        {"ab--c", "third and fourth"},
        {"a.b", "letters, digits"},
        {"ＡＢＣ", "IDNA 2008"},
        {"abc\u3002", "IDNA 2008"},
        {"\u2460", "IDNA 2008"},
        {"ab\xFF", "IDNA 2008"},
    };
    for (const auto& [name, why] : invalid) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_FALSE(ToQueryLabelUtf8(name, &reason).has_value());
        EXPECT_NE(reason.find(why), std::string::npos) << reason;
        EXPECT_FALSE(ToQueryLabel(Utf8ToGbk(name)).has_value());
    }
    std::optional<QueryLabel> label = ToQueryLabelUtf8("中文ABC");
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->ascii, "xn--abc-u68do18h");
    EXPECT_EQ(label->unicode, "中文abc");
}

}  // namespace
}  // namespace vorquel::availability
