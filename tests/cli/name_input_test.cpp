// Word lists and arguments into the domains to check.
#include "cli/name_input.h"

#include <gtest/gtest.h>

#include "availability/query_name.h"
#include "cli/suffix_presets.h"

namespace vorquel::cli {
namespace {

// A name argument is kept as UTF-8 when it is valid UTF-8 and otherwise read as GBK, so the GBK
// bytes below must come back as the same UTF-8 text that the first check passes through unchanged.
TEST(ReadNameArgument, TakesUtf8AndFallsBackToGbkTrimmedAndMapped) {
    EXPECT_EQ(ReadNameArgument("\xE4\xB8\xAD\xE6\x96\x87").text, "\xE4\xB8\xAD\xE6\x96\x87");
    InputName gbk = ReadNameArgument("\xD6\xD0\xCE\xC4");
    EXPECT_EQ(gbk.text, "\xE4\xB8\xAD\xE6\x96\x87");
    // A GBK fallback that succeeds leaves unreadable empty. Only bytes that are neither encoding,
    // such as the lone 0xFF next, get kReasonNotText.
    EXPECT_TRUE(gbk.unreadable.empty());
    EXPECT_EQ(ReadNameArgument("\xFF").unreadable, kReasonNotText);
    // Spaces, tabs and line ends around the name are trimmed before it is mapped or measured.
    EXPECT_EQ(ReadNameArgument(" \tabc\r\n").text, "abc");  // blanks as around a list's name
    // Mapping lowercases letters, a non-ASCII one included, so the name comes back in the form it
    // will be checked in.
    EXPECT_EQ(ReadNameArgument("M\xC3\x9CNCHEN.COM").text, "m\xC3\xBCnchen.com");
    // ＡＢＣ。ｃｏｍ: full-width letters and the ideographic full stop.
    EXPECT_EQ(ReadNameArgument("\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xE3\x80\x82"
                               "\xEF\xBD\x83\xEF\xBD\x8F\xEF\xBD\x8D")
                  .text,
              "abc.com");
    // The limit is on the bytes of the whole name: 253 passes with an empty reason, and 254 gets
    // kReasonNameTooLong.
    EXPECT_EQ(ReadNameArgument(std::string(254, 'a')).unreadable, kReasonNameTooLong);
    EXPECT_EQ(ReadNameArgument(std::string(253, 'a')).unreadable, "");
}

// Expectations for one name, as parallel vectors indexed alike: domains[i], suffixes[i] and
// invalid[i] all describe rows[i].
struct ExpandCase {
    const char* label;
    std::string name;
    std::vector<std::string> domains;  // the rows' domains
    std::vector<std::string> suffixes;
    // This records only whether rows[i] carries a non-empty invalid reason. The reason's wording
    // is not compared.
    std::vector<bool> invalid;
};

class ExpandNamesTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandNamesTest, SplitsIntoDomains) {
    const ExpandCase& c = GetParam();
    // Every case uses the same suffix list. A bare name gives three rows in the list's order,
    // while a name with a dot gives one row under the suffix it already has, or none when the
    // suffix is unknown.
    std::vector<DomainRow> rows = ExpandNames({{c.name, {}}}, {".com", ".net", ".cn"});
    // This is asserted first so that the loop below never reads past the expected vectors.
    ASSERT_EQ(rows.size(), c.domains.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].domain, c.domains[i]) << i;
        EXPECT_EQ(rows[i].suffix, c.suffixes[i]) << i;
        // Only emptiness is compared. The reason is streamed so that a failure shows it.
        EXPECT_EQ(!rows[i].invalid.empty(), static_cast<bool>(c.invalid[i]))
            << i << ": " << rows[i].invalid;
    }
}

// Each instance is named after its label, so labels must stay distinct and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, ExpandNamesTest,
    ::testing::Values(
        ExpandCase{"BareNameUnderEachSuffix",
                   "abc",
                   {"abc.com", "abc.net", "abc.cn"},
                   {".com", ".net", ".cn"},
                   {false, false, false}},
        ExpandCase{"FullDomainAsGiven", "abc.org", {"abc.org"}, {".org"}, {false}},
        // The longest suffix: abc under .com.cn, not abc.com under .cn.
        ExpandCase{"LongestSuffix", "abc.com.cn", {"abc.com.cn"}, {".com.cn"}, {false}},
        ExpandCase{"LetterCaseKept", "ABC.Com", {"ABC.Com"}, {".com"}, {false}},
        // Any registry suffix, not only those of --tld.
        ExpandCase{"OtherSuffix", "abc.io", {"abc.io"}, {".io"}, {false}},
        ExpandCase{"CoUk", "abc.co.uk", {"abc.co.uk"}, {".co.uk"}, {false}},
        ExpandCase{"UnknownSuffix", "abc.notatld", {"abc.notatld"}, {""}, {true}},
        ExpandCase{"DotInName", "a.b.com", {"a.b.com"}, {".com"}, {true}},
        ExpandCase{"SuffixAlone", ".com", {".com"}, {".com"}, {true}},
        ExpandCase{"SuffixAloneTwoLevels", ".com.cn", {".com.cn"}, {".com.cn"}, {true}},
        ExpandCase{"SuffixItself", "com.cn", {"com.cn"}, {""}, {true}},
        ExpandCase{"Underscore",
                   "a_b",
                   {"a_b.com", "a_b.net", "a_b.cn"},
                   {".com", ".net", ".cn"},
                   {true, true, true}},
        ExpandCase{"HyphenAtEnd", "abc-.net", {"abc-.net"}, {".net"}, {true}},
        ExpandCase{"OverlongLabel",
                   std::string(64, 'a') + ".com",
                   {std::string(64, 'a') + ".com"},
                   {".com"},
                   {true}},
        ExpandCase{"ChineseName",
                   "\xE4\xB8\xAD\xE6\x96\x87.cn",
                   {"\xE4\xB8\xAD\xE6\x96\x87.cn"},
                   {".cn"},
                   {false}}),
    [](const auto& info) { return std::string(info.param.label); });

// An argument already marked unreadable is not expanded under .com and .net. It becomes one row
// whose invalid text is the reason it came with.
TEST(ExpandNames, UnreadableArgumentIsOneInvalidRowWithItsReason) {
    std::vector<DomainRow> rows =
        ExpandNames({{"\xEF\xBF\xBD", std::string(kReasonNotText)}}, {".com", ".net"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].invalid, kReasonNotText);
}

// A name under a private suffix is not invalid (it may well be registrable
// there) but nobody this program may ask can tell: unknown, never sent.
TEST(ExpandNames, NameUnderPrivateSuffixIsUnaskedWithTheReason) {
    struct Case {
        const char* domain;
        const char* reason;
    };
    // Each reason names the private suffix in the spelling the domain used, as the mixed case of
    // GitHub.io shows.
    for (const Case& c : {Case{"abc.us.com", "us.com is not a registry suffix"},
                          Case{"ABC.GitHub.io", "GitHub.io is not a registry suffix"},
                          Case{"abc.gb.net", "gb.net is not a registry suffix"}}) {
        std::vector<DomainRow> rows = ExpandNames({{c.domain, {}}}, SevenSuffixes());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].domain, c.domain);
        // Such a row is not invalid, yet it is not sent either: the reason goes in unasked and
        // invalid stays empty.
        EXPECT_TRUE(rows[0].invalid.empty()) << rows[0].invalid;
        EXPECT_EQ(rows[0].unasked, c.reason);
    }
}

TEST(ExpandNames, InvalidRowSaysWhyInTheEnginesWords) {
    std::vector<DomainRow> rows = ExpandNames({{"a_b.com", {}}}, SevenSuffixes());
    ASSERT_EQ(rows.size(), 1u);
    std::string why;
    // The expected reason is whatever ToQueryLabelUtf8 writes for the label alone, without its
    // suffix. The row's text therefore cannot drift from the engine's own rejection.
    ASSERT_FALSE(availability::ToQueryLabelUtf8("a_b", &why));
    EXPECT_EQ(rows[0].invalid, why);
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace vorquel::cli
