// The one name rule: what a typed name maps to, which labels are checked at
// all and why the others are refused, for typed names and A-labels alike.
#include <gtest/gtest.h>

#include "availability/query_name.h"
#include "runtime/gbk.h"

namespace vorquel::availability {
namespace {

// Returns piece repeated times times, empty when times is zero or less; 27 copies of two Han
// characters make a name short enough typed but too long once encoded.
std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// An empty ascii marks the case as refused, and then reason must match exactly; unicode stays
// empty where the queried label is plain ASCII.
struct NameCase {
    const char* what;
    std::string name;   // UTF-8, as typed
    std::string ascii;  // the label queried; empty: refused
    std::string unicode;
    std::string reason;  // when refused
};

// Valid leaves reason empty and Refused leaves ascii and unicode empty, which is what
// VerdictOrReason branches on.
NameCase Valid(const char* what, std::string name, std::string ascii, std::string unicode = {}) {
    return {what, std::move(name), std::move(ascii), std::move(unicode), {}};
}
NameCase Refused(const char* what, std::string name, std::string_view reason) {
    return {what, std::move(name), {}, {}, std::string(reason)};
}

class QueryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(QueryNameTest, VerdictOrReason) {
    const NameCase& c = GetParam();
    std::string why;
    // ToQueryLabelUtf8 returns the label on success, or nothing with the reason written into why.
    std::optional<QueryLabel> label = ToQueryLabelUtf8(c.name, &why);
    if (c.ascii.empty()) {
        // The streamed message is only evaluated when the expectation fails, that is when a label
        // was wrongly returned, so label-> never touches an empty optional.
        EXPECT_FALSE(label.has_value()) << "queried as " << label->ascii;
        EXPECT_EQ(why, c.reason);
        return;
    }
    // ASSERT ends the test on refusal, so the dereferences below always see a value.
    ASSERT_TRUE(label.has_value()) << why;
    EXPECT_EQ(label->ascii, c.ascii);
    EXPECT_EQ(label->unicode, c.unicode);
}

// ASCII labels longer than 63 letters and labels that reach 64 bytes only once encoded are refused
// with different reasons; names starting "xn--" are decoded and held to the same checks as typed
// names, so mapped-only forms such as full-width letters or upper case are refused there.
INSTANTIATE_TEST_SUITE_P(
    Names, QueryNameTest,
    ::testing::Values(
        Valid("plain", "abc", "abc"), Valid("upper-case ASCII", "ABC-123", "abc-123"),
        Valid("63 letters", std::string(63, 'a'), std::string(63, 'a')),
        Valid("Chinese", "中文", "xn--fiq228c", "中文"),
        // Upper case folds in every script.
        Valid("upper-case umlaut", "MÜNCHEN", "xn--mnchen-3ya", "münchen"),
        Valid("upper-case Cyrillic", "ПРИВЕТ", "xn--b1agh1afp", "привет"),
        // The other UTS #46 mappings: what browsers make of the typed name.
        Valid("full-width letters", "ＡＢＣ", "abc"), Valid("circled digit", "①", "1"),
        Valid("soft hyphen dropped", "a\u00ADb", "ab"),
        Valid("sharp s kept", "straße", "xn--strae-oqa", "straße"),
        Valid("A-label in upper case", "XN--MNCHEN-3YA", "xn--mnchen-3ya", "münchen"),
        Valid("A-label of Chinese", "xn--fiq228c", "xn--fiq228c", "中文"),
        // Scripts written together, and digits and '-' with any script.
        Valid("Han with Katakana", "東京タワー", "xn--5ck2eqb538s34z", "東京タワー"),
        Valid("Han with Hangul", "韓한국", "xn--3v5ak93bii2a", "韓한국"),
        Valid("Han with digits", "中文123", "xn--123-u68do18h", "中文123"),
        Valid("Katakana long vowel mark", "ラーメン", "xn--4dkp5a8a", "ラーメン"),

        Refused("empty", "", kReasonEmptyName), Refused("dot", "a.b", kReasonHoldsDot),
        Refused("ideographic full stop", "abc。", kReasonHoldsDot),
        Refused("space", "a b", kReasonNotLdh), Refused("underscore", "a_b", kReasonNotLdh),
        Refused("full-width underscore", "Ａ＿Ｂ", kReasonNotLdh),
        Refused("leading hyphen", "-abc", kReasonHyphenAtEnd),
        Refused("hyphens in third and fourth place", "ab--cd", kReasonHyphens34),
        Refused("64 letters", std::string(64, 'a'), kReasonLabelTooLong),
        Refused("NUL byte", std::string("ab\0c", 4), kReasonNulByte),
        Refused("not UTF-8", "ab\xFF", kReasonNotUtf8),
        Refused("emoji", "\U0001F4A9", kReasonDisallowed),
        Refused("joiner", "a\u200Db", kReasonJoiner),
        Refused("leading combining mark", "\u0301a", kReasonLeadingMark),
        Refused("right-to-left with Latin", "\u05D0a", kReasonBidi),
        // 64 bytes and more only once encoded.
        Refused("A-label of 64 bytes", std::string(60, 'x') + "ü", kReasonALabelTooLong),
        Refused("A-label of 65 bytes", Repeat("中文", 27), kReasonALabelTooLong),
        Refused("Cyrillic а among Latin", "\u0430bc", kReasonMixedScripts),
        Refused("Greek among Latin", "αb", kReasonMixedScripts),
        Refused("Han with Latin letters", "中文abc", kReasonMixedScripts),
        Refused("Hangul with Hiragana", "한ひ", kReasonMixedScripts),
        // A-labels are held to the rule their U-label is held to.
        Refused("A-label of an emoji", "xn--e28h", kReasonDisallowed),
        Refused("A-label of upper-case Ü", "xn--wca", kReasonDisallowed),
        Refused("A-label of a C1 control", "xn--a2w", kReasonDisallowed),
        Refused("A-label of C1 controls", "xn--abc", kReasonDisallowed),
        Refused("A-label of full-width letters", "xn--mi7ccd", kReasonDisallowed),
        Refused("A-label with a ZWJ", "xn--ab-m1t", kReasonJoiner),
        Refused("A-label with U+3002", "xn--r6jz63g66c", kReasonDisallowed),
        Refused("A-label with a bidi control", "xn--ab-g4t", kReasonDisallowed),
        Refused("A-label with a leading combining mark", "xn--a-wbb", kReasonLeadingMark),
        Refused("A-label with a soft hyphen", "xn--ab-5da", kReasonDisallowed),
        Refused("A-label of a circled digit", "xn--orh", kReasonDisallowed),
        Refused("A-label not in NFC", "xn--ab-uub", kReasonNotNfc),
        Refused("A-label mixing Cyrillic and Latin", "xn--bc-6kc", kReasonMixedScripts),
        Refused("A-label mixing Han and Latin", "xn--abc-u68do18h", kReasonMixedScripts),
        Refused("A-label that does not decode", "xn--zzzzzzzzzzzz", kReasonBadPunycode),
        Refused("A-label ending in '-'", "xn--abc-", kReasonHyphenAtEnd)),
    [](const auto& info) {
        // Test names may hold only letters, digits and '_', so every other byte of the
        // description, including spaces, quotes and each byte of a non-ASCII character, becomes
        // '_'; the cast to unsigned char keeps isalnum defined for bytes over 127.
        std::string name;
        for (char c : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// MapNameText works on whole dotted names: each label is mapped and every full-stop form becomes
// '.', while a label the rule refuses keeps its typed form and other labels are still lower-cased;
// text that is not UTF-8 comes back unchanged and empty stays empty.
TEST(MapNameText, MapsEveryLabelAndEveryFullStop) {
    const std::pair<std::string, std::string> cases[] = {
        {"ＡＢＣ．ｃｏｍ", "abc.com"},
        {"北京。ＣＯＭ", "北京.com"},
        {"MÜNCHEN.COM", "münchen.com"},
        {"a｡b", "a.b"},
        {"\U0001F4A9.Com", "\U0001F4A9.com"},  // refused labels stay as typed
        {"ab\xFF.COM", "ab\xFF.COM"},          // not UTF-8: left for the validator
        {"", ""},
    };
    for (const auto& [typed, mapped] : cases) {
        EXPECT_EQ(MapNameText(typed), mapped) << typed;
    }
}

// The form carries GBK: the same rule once decoded.
TEST(ToQueryLabel, GbkNamesFollowTheSameRule) {
    // ToQueryLabel takes the GBK bytes the form carries and decodes them first, so bytes that fail
    // to decode are refused as kReasonNotGbk before any name check runs.
    std::string why;
    EXPECT_EQ(ToQueryLabel(Utf8ToGbk("中文"))->ascii, "xn--fiq228c");
    EXPECT_EQ(ToQueryLabel(Utf8ToGbk("ＡＢＣ"))->ascii, "abc");
    EXPECT_FALSE(ToQueryLabel("ab\x81", &why));
    EXPECT_EQ(why, kReasonNotGbk);
    EXPECT_FALSE(ToQueryLabel("", &why));
    EXPECT_EQ(why, kReasonEmptyName);
    EXPECT_FALSE(ToQueryLabel(Utf8ToGbk("中文abc"), &why));
    EXPECT_EQ(why, kReasonMixedScripts);
    // IsDomainLabel gives only a yes or no: the ideographic full stop maps to a dot and fails,
    // while upper-case ASCII folds and passes.
    EXPECT_FALSE(IsDomainLabel(Utf8ToGbk("abc。")));
    EXPECT_TRUE(IsDomainLabel("ABC"));
}

}  // namespace
}  // namespace vorquel::availability
