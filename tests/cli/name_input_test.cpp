// Word lists and arguments into the domains to check.
#include "cli/name_input.h"

#include <gtest/gtest.h>

#include "availability/query_name.h"
#include "cli/check_options.h"

namespace vorquel::cli {
namespace {

struct ListCase {
    const char* label;
    std::string content;
    std::vector<std::string> texts;  // the names read, in UTF-8
    std::vector<bool> unreadable;    // per name
};

class ReadNameListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ReadNameListTest, GivesTheNamesInOrder) {
    const ListCase& c = GetParam();
    std::vector<InputName> names = ReadNameList(c.content);
    ASSERT_EQ(names.size(), c.texts.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].text, c.texts[i]) << i;
        EXPECT_EQ(!names[i].unreadable.empty(), static_cast<bool>(c.unreadable[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ReadNameListTest,
    ::testing::Values(ListCase{"AsciiWithCommentsAndBlanks",
                               "abc\n# a comment\n\n  foo \t\n#bar\nbaz",
                               {"abc", "foo", "baz"},
                               {false, false, false}},
                      ListCase{
                          "CrlfLineEnds", "abc\r\nfoo\r\n\r\n", {"abc", "foo"}, {false, false}},
                      // 中文 in UTF-8, with and without a byte order mark.
                      ListCase{"Utf8",
                               "\xE4\xB8\xAD\xE6\x96\x87\nabc\n",
                               {"\xE4\xB8\xAD\xE6\x96\x87", "abc"},
                               {false, false}},
                      ListCase{"Utf8ByteOrderMark",
                               "\xEF\xBB\xBF"
                               "abc\n",
                               {"abc"},
                               {false}},
                      // 中文 in GBK: the file is not UTF-8, so it is GBK.
                      ListCase{"Gbk",
                               "\xD6\xD0\xCE\xC4\r\nabc\r\n",
                               {"\xE4\xB8\xAD\xE6\x96\x87", "abc"},
                               {false, false}},
                      // A GBK file with a line whose bytes are no GBK either: kept, marked.
                      ListCase{"NeitherEncoding",
                               "\xD6\xD0\xCE\xC4\n\xFF\xFF\nabc\n",
                               {"\xE4\xB8\xAD\xE6\x96\x87", "\xEF\xBF\xBD\xEF\xBF\xBD", "abc"},
                               {false, true, false}},
                      ListCase{"Empty", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadNameArgument, TakesUtf8AndFallsBackToGbk) {
    EXPECT_EQ(ReadNameArgument("\xE4\xB8\xAD\xE6\x96\x87").text, "\xE4\xB8\xAD\xE6\x96\x87");
    InputName gbk = ReadNameArgument("\xD6\xD0\xCE\xC4");
    EXPECT_EQ(gbk.text, "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_TRUE(gbk.unreadable.empty());
    EXPECT_FALSE(ReadNameArgument("\xFF").unreadable.empty());
}

struct ExpandCase {
    const char* label;
    std::string name;
    std::vector<std::string> domains;  // the rows' domains
    std::vector<std::string> suffixes;
    std::vector<bool> invalid;
};

class ExpandNamesTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandNamesTest, SplitsIntoDomains) {
    const ExpandCase& c = GetParam();
    std::vector<DomainRow> rows = ExpandNames({{c.name, {}}}, {".com", ".net", ".cn"});
    ASSERT_EQ(rows.size(), c.domains.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].domain, c.domains[i]) << i;
        EXPECT_EQ(rows[i].suffix, c.suffixes[i]) << i;
        EXPECT_EQ(!rows[i].invalid.empty(), static_cast<bool>(c.invalid[i]))
            << i << ": " << rows[i].invalid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExpandNamesTest,
    ::testing::Values(ExpandCase{"BareNameUnderEachSuffix",
                                 "abc",
                                 {"abc.com", "abc.net", "abc.cn"},
                                 {".com", ".net", ".cn"},
                                 {false, false, false}},
                      ExpandCase{"FullDomainAsGiven", "abc.org", {"abc.org"}, {".org"}, {false}},
                      // The longest suffix: abc under .com.cn, not abc.com under .cn.
                      ExpandCase{
                          "LongestSuffix", "abc.com.cn", {"abc.com.cn"}, {".com.cn"}, {false}},
                      ExpandCase{"LetterCaseKept", "ABC.Com", {"ABC.Com"}, {".com"}, {false}},
                      ExpandCase{"UnknownSuffix", "abc.info", {"abc.info"}, {""}, {true}},
                      ExpandCase{"DotInName", "a.b.com", {"a.b.com"}, {".com"}, {true}},
                      ExpandCase{"SuffixAlone", ".com", {".com"}, {""}, {true}},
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

TEST(ExpandNames, UnreadableLineIsOneInvalidRowWithItsReason) {
    std::vector<DomainRow> rows =
        ExpandNames({{"\xEF\xBF\xBD", "not UTF-8 or GBK text"}}, {".com", ".net"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].invalid, "not UTF-8 or GBK text");
}

TEST(ExpandNames, InvalidRowSaysWhyInTheEnginesWords) {
    std::vector<DomainRow> rows = ExpandNames({{"a_b.com", {}}}, KnownSuffixes());
    ASSERT_EQ(rows.size(), 1u);
    std::string why;
    ASSERT_FALSE(availability::ToQueryLabelUtf8("a_b", &why));
    EXPECT_EQ(rows[0].invalid, why);
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace vorquel::cli
