// Word lists read line by line: each line decoded on its own, lines too long
// for any name said once and skipped, a mix of encodings named.
#include "cli/name_list_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vorquel::cli {
namespace {

const std::string kBeijing = "\xE5\x8C\x97\xE4\xBA\xAC";  // 北京 in UTF-8
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";       // 中文 in GBK

struct ListCase {
    const char* label;
    std::string content;
    std::vector<std::string> names;        // as read (and mapped), in order
    std::vector<std::size_t> lineNumbers;  // of each name
    std::vector<std::string> complaints;   // exactly these, in order
    std::string summary;
    std::size_t skipped;
};

class NameListReaderTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(NameListReaderTest, ReadsTheNamesAndSaysWhatItSkipped) {
    const ListCase& c = GetParam();
    std::vector<std::string> complaints;
    NameListReader reader(std::string_view(c.content), "words.txt",
                          [&](const std::string& message) { complaints.push_back(message); });
    std::vector<std::string> names;
    std::vector<std::size_t> lineNumbers;
    InputName name;
    while (reader.Next(&name)) {
        EXPECT_EQ(name.unreadable, "") << name.text;
        names.push_back(name.text);
        lineNumbers.push_back(name.line);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(lineNumbers, c.lineNumbers);
    EXPECT_EQ(complaints, c.complaints);
    EXPECT_EQ(reader.EncodingSummary(), c.summary);
    EXPECT_EQ(reader.SkippedLines(), c.skipped);
    EXPECT_EQ(reader.Error(), "");
}

const std::string kTooLong = std::string(kMaxNameBytes + 1, 'a');
const std::string kTooLongComplaint =
    "words.txt line 2: longer than 253 bytes, more than any domain name; skipped";

INSTANTIATE_TEST_SUITE_P(
    Lists, NameListReaderTest,
    ::testing::Values(
        ListCase{"CommentsAndBlanks",
                 "abc\n# a comment\n\n  foo \t\n#bar\nbaz",
                 {"abc", "foo", "baz"},
                 {1, 4, 6},
                 {},
                 "",
                 0},
        ListCase{"EveryLineEnd",
                 "abc\r\nfoo\rbar\nbaz",
                 {"abc", "foo", "bar", "baz"},
                 {1, 2, 3, 4},
                 {},
                 "",
                 0},
        ListCase{"Utf8WithByteOrderMark",
                 "\xEF\xBB\xBF" + kChinese + "\nabc\n",
                 {kChinese, "abc"},
                 {1, 2},
                 {},
                 "",
                 0},
        // A GBK list: its ASCII lines are both encodings, nothing is mixed.
        ListCase{"Gbk", kChineseGbk + "\r\nabc\r\n", {kChinese, "abc"}, {1, 2}, {}, "", 0},
        // One Latin-1 line (café) in a UTF-8 list leaves 北京 as it is, and
        // one GBK line reads as GBK: the list is named with the count of each.
        ListCase{"MixedEncodings",
                 kBeijing + "\ncaf\xE9\n" + kChineseGbk + "\nabc\n",
                 {kBeijing, kChinese, "abc"},
                 {1, 3, 4},
                 {},
                 "words.txt: 2 lines UTF-8, 1 line GBK, 1 line skipped (neither UTF-8 nor GBK)",
                 1},
        ListCase{"OnlyNeither",
                 "\xFF\xFE\n",
                 {},
                 {},
                 {},
                 "words.txt: 1 line skipped (neither UTF-8 nor GBK)",
                 1},
        // Too long for a name, and far beyond what a line may hold: said once
        // each, with the line number; the names around them are intact.
        ListCase{"LongerThanAName",
                 "abc\n" + kTooLong + "\nxyz\n",
                 {"abc", "xyz"},
                 {1, 3},
                 {kTooLongComplaint},
                 "",
                 1},
        ListCase{"FarLongerThanAnyLine",
                 "abc\n" + std::string(100000, 'b') + "\r\nxyz",
                 {"abc", "xyz"},
                 {1, 3},
                 {kTooLongComplaint},
                 "",
                 1},
        // Blanks around a name do not count against it; a long comment is a comment.
        ListCase{"LongestNameWithBlanks",
                 "  " + std::string(kMaxNameBytes, 'a') + " \t\n",
                 {std::string(kMaxNameBytes, 'a')},
                 {1},
                 {},
                 "",
                 0},
        ListCase{"LongComment", "#" + std::string(5000, 'c') + "\nabc", {"abc"}, {2}, {}, "", 0},
        // Names come as they are checked: ＡＢＣ and MÜNCHEN folded.
        ListCase{"Mapped",
                 "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\nM\xC3\x9CNCHEN\n",
                 {"abc", "m\xC3\xBCnchen"},
                 {1, 2},
                 {},
                 "",
                 0},
        ListCase{"Empty", "", {}, {}, {}, "", 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NameListReader, ReadErrorNamesTheList) {
    int fd = open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    NameListReader reader(fd, "/", nullptr);
    InputName name;
    EXPECT_FALSE(reader.Next(&name));
    EXPECT_EQ(reader.Error(), "cannot read /: " + std::string(std::strerror(EISDIR)));
    close(fd);
}

}  // namespace
}  // namespace vorquel::cli
