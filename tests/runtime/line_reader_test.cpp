// The line reader: every kind of line end, over-limit lines, read errors,
// whatever the size of the pieces the input arrives in.
#include "runtime/line_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vorquel {
namespace {

struct Expected {
    std::string text;
    bool overLimit = false;
};

struct LinesCase {
    const char* label;
    std::string input;
    std::size_t limit;
    std::vector<Expected> lines;  // numbered from 1 in this order
};

// A file descriptor holding the bytes, at offset 0.
int MemoryFile(const std::string& bytes) {
    int fd = memfd_create("lines", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

void ExpectLines(LineReader& reader, const std::vector<Expected>& lines, const std::string& how) {
    Line line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(reader.Next(&line)) << how << ": line " << i + 1 << " missing";
        EXPECT_EQ(line.text, lines[i].text) << how << ": line " << i + 1;
        EXPECT_EQ(line.overLimit, lines[i].overLimit) << how << ": line " << i + 1;
        EXPECT_EQ(line.number, i + 1) << how;
    }
    EXPECT_FALSE(reader.Next(&line)) << how << ": an extra line \"" << line.text << "\"";
    EXPECT_FALSE(reader.Next(&line)) << how << ": the end is not final";
    EXPECT_EQ(reader.Error(), "") << how;
}

class LineReaderTest : public ::testing::TestWithParam<LinesCase> {};

// Chunks of 1, 2 and 3 bytes put every line end, and a CRLF's two halves,
// on a chunk boundary somewhere; the default chunk and memory see it whole.
TEST_P(LineReaderTest, SameLinesFromMemoryAndFromAFileInAnyChunks) {
    const LinesCase& c = GetParam();
    LineReader fromMemory(std::string_view(c.input), c.limit);
    ExpectLines(fromMemory, c.lines, "memory");
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, LineReader::kDefaultChunk}) {
        int fd = MemoryFile(c.input);
        LineReader fromFile(fd, c.limit, chunk);
        ExpectLines(fromFile, c.lines, "chunk " + std::to_string(chunk));
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LineReaderTest,
    ::testing::Values(
        LinesCase{"Empty", "", 10, {}},
        LinesCase{"LastLineWithoutEnd", "ab\ncd", 10, {{"ab"}, {"cd"}}},
        LinesCase{"LfEnds", "ab\ncd\n", 10, {{"ab"}, {"cd"}}},
        LinesCase{"CrlfEnds", "ab\r\ncd\r\n", 10, {{"ab"}, {"cd"}}},
        LinesCase{"CrAloneEnds", "ab\rcd\ref", 10, {{"ab"}, {"cd"}, {"ef"}}},
        LinesCase{"BlankLinesOfEachEnd", "\n\r\n\r\rx", 10, {{""}, {""}, {""}, {""}, {"x"}}},
        // LF then CR is two ends, CR CR LF is a CR end and a CRLF end.
        LinesCase{"LfCrIsTwoEnds", "a\n\rb", 10, {{"a"}, {""}, {"b"}}},
        LinesCase{"CrCrLf", "a\r\r\nb", 10, {{"a"}, {""}, {"b"}}},
        LinesCase{"ExactlyTheLimit", "abcd\nef", 4, {{"abcd"}, {"ef"}}},
        LinesCase{"OverTheLimit", "abcdefg\nxy", 4, {{"abcd", true}, {"xy"}}},
        // The end of a skipped line is found whichever end it has.
        LinesCase{"OverTheLimitCrlf", "abcdefg\r\nxy\r\n", 4, {{"abcd", true}, {"xy"}}},
        LinesCase{"OverTheLimitCrAlone", "abcdefg\rxy", 4, {{"abcd", true}, {"xy"}}},
        LinesCase{"OverTheLimitAtTheEnd", "xy\nabcdefg", 4, {{"xy"}, {"abcd", true}}},
        LinesCase{"NulBytesAreText", std::string("a\0b\n", 4), 10, {{std::string("a\0b", 3)}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A line of 64 MiB arriving through a pipe: it comes back as its first bytes,
// held in no more than the limit, and the line after it is intact.
TEST(LineReader, HugeLineFromAPipeKeepsOnlyItsStart) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::thread writer([fd = pipeFds[1]] {
        std::string block(1 << 20, 'a');
        for (int i = 0; i < 64; ++i) {
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                break;
            }
        }
        (void)!write(fd, "\r\nnext\n", 7);
        close(fd);
    });
    LineReader reader(pipeFds[0], 253);
    Line line;
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_TRUE(line.overLimit);
    EXPECT_EQ(line.text, std::string(253, 'a'));
    EXPECT_LT(line.text.capacity(), 1024u);
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line.text, "next");
    EXPECT_EQ(line.number, 2u);
    EXPECT_FALSE(reader.Next(&line));
    writer.join();
    close(pipeFds[0]);
}

TEST(LineReader, ReadErrorEndsTheLinesAndSaysWhy) {
    int fd = open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader reader(fd, 10);
    Line line;
    EXPECT_FALSE(reader.Next(&line));
    EXPECT_EQ(reader.Error(), std::strerror(EISDIR));
    close(fd);
}

}  // namespace
}  // namespace vorquel
