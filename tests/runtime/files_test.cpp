// Numbered files: reading lines, whole-file writes, GBK file names, and what
// 0 and closed numbers do.
#include "runtime/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "runtime/gbk.h"

namespace vorquel {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards; Name() gives a file in it as GBK Text.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorquel-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    Text Name(const std::string& utf8) const { return Utf8ToGbk((dir_ / utf8).string()); }
    static std::string ReadRaw(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

std::vector<Text> ReadLines(FileNumber f) {
    std::vector<Text> lines;
    RewindFile(f);
    for (int guard = 0; guard < 1000 && !AtFileEnd(f); ++guard) {
        lines.push_back(ReadLine(f));
    }
    return lines;
}

// The dictionary is counted with SplitText and read with ReadLine: both must
// give the same lines for "\r\n" files, on disk and in memory.
TEST_F(FilesTest, ReadLineAgreesWithSplitTextOnCrLf) {
    const Text contents[] = {
        "a\r\nb",
        "a\r\nb\r\n",
        "a\r\n\r\nb\r\n",
        "\r\n",
        "one\r\n\xD6\xD0\xCE\xC4\r\n\x81\x41\r\n",
        Text(70000, 'x') + "\r\n" + Text(70000, 'y') + "\r\nz",  // lines longer than a read
    };
    for (const Text& content : contents) {
        ASSERT_TRUE(WriteWholeFile(Name("dict.txt"), ToByteBuffer(content)));
        FileNumber disk = OpenFile(Name("dict.txt"), 1);
        ASSERT_NE(disk, 0);
        FileNumber memory = OpenMemoryFile();
        WriteText(memory, content);

        const std::vector<Text> split = SplitText(content, "\r\n");
        EXPECT_EQ(ReadLines(disk), split) << "disk, " << content.size() << " bytes";
        EXPECT_EQ(ReadLines(memory), split) << "memory, " << content.size() << " bytes";
        EXPECT_EQ(ReadLine(disk), "");  // at the end: empty text
        CloseFile(disk);
        CloseFile(memory);
    }
}

TEST_F(FilesTest, ReadLineEndsAtLoneLfButNotAtLoneCr) {
    FileNumber f = OpenMemoryFile();
    WriteText(f, "a\nb\rc\r\nd\r\r\ne");
    RewindFile(f);
    EXPECT_EQ(ReadLine(f), "a");
    EXPECT_EQ(ReadLine(f), "b\rc");
    EXPECT_EQ(ReadLine(f), "d\r");
    EXPECT_FALSE(AtFileEnd(f));
    EXPECT_EQ(ReadLine(f), "e");
    EXPECT_TRUE(AtFileEnd(f));
    EXPECT_TRUE(AtFileEnd(f, true));  // the flag selects nothing
    CloseFile(f);
}

TEST_F(FilesTest, MemoryFileReadsWritesAndOverwritesAtThePosition) {
    FileNumber f = OpenMemoryFile();
    EXPECT_TRUE(AtFileEnd(f));
    EXPECT_EQ(ReadAllText(f), "");
    WriteText(f, "HTTP/1.1 200");
    EXPECT_TRUE(AtFileEnd(f));
    RewindFile(f);
    EXPECT_EQ(ReadAllText(f, 4), "HTTP");
    WriteText(f, "-X");  // overwrites "/1"
    EXPECT_EQ(ReadAllText(f), ".1 200");
    RewindFile(f);
    EXPECT_EQ(ReadAllText(f), "HTTP-X.1 200");
    EXPECT_EQ(ReadAllText(f), "");
    RewindFile(f);
    EXPECT_EQ(ReadAllText(f, 0), "");
    EXPECT_EQ(ReadAllText(f, 100), "HTTP-X.1 200");
    CloseFile(f);
}

TEST_F(FilesTest, OpenModes) {
    ASSERT_TRUE(WriteWholeFile(Name("f"), ToByteBuffer("abc")));
    FileNumber reading = OpenFile(Name("f"), 1);
    WriteText(reading, "X");  // read-only: nothing happens
    EXPECT_EQ(ReadAllText(reading), "abc");
    CloseFile(reading);

    FileNumber kept = OpenFile(Name("f"), 3);
    WriteText(kept, "X");
    EXPECT_EQ(ReadAllText(kept), "bc");
    CloseFile(kept);
    EXPECT_EQ(ReadRaw(dir_ / "f"), "Xbc");

    FileNumber emptied = OpenFile(Name("f"), 2);
    EXPECT_TRUE(AtFileEnd(emptied));
    WriteText(emptied, "new\r\n");
    RewindFile(emptied);
    EXPECT_EQ(ReadLine(emptied), "new");
    CloseFile(emptied);
    EXPECT_EQ(ReadRaw(dir_ / "f"), "new\r\n");

    EXPECT_EQ(OpenFile(Name("missing"), 3), 0);
    FileNumber created = OpenFile(Name("missing"), 4);
    EXPECT_NE(created, 0);
    CloseFile(created);
    EXPECT_TRUE(fs::exists(dir_ / "missing"));
}

TEST_F(FilesTest, OpenFailuresGiveZero) {
    ASSERT_TRUE(WriteWholeFile(Name("f"), ToByteBuffer("abc")));
    EXPECT_EQ(OpenFile("", 1), 0);
    EXPECT_EQ(OpenFile(Name("missing"), 1), 0);
    EXPECT_EQ(OpenFile(Utf8ToGbk(dir_.string()), 1), 0);  // a folder
    EXPECT_EQ(OpenFile(Name("f"), 0), 0);                 // unknown modes
    EXPECT_EQ(OpenFile(Name("f"), 5), 0);
    EXPECT_EQ(OpenFile(Name("f"), -1), 0);
}

TEST_F(FilesTest, ZeroAndClosedNumbersDoNothing) {
    FileNumber closed = OpenMemoryFile();
    WriteText(closed, "kept");
    CloseFile(closed);
    CloseFile(closed);  // twice: nothing
    for (FileNumber f : {0, closed, -5, 1 << 30}) {
        CloseFile(f);
        RewindFile(f);
        WriteText(f, "x");
        EXPECT_EQ(ReadAllText(f), "") << f;
        EXPECT_EQ(ReadAllText(f, 3), "") << f;
        EXPECT_EQ(ReadLine(f), "") << f;
        EXPECT_TRUE(AtFileEnd(f)) << f;
    }
}

TEST_F(FilesTest, NumbersIncreaseAndAreNeverHandedOutAgain) {
    std::set<FileNumber> seen;
    FileNumber previous = 0;
    for (int i = 0; i < 200; ++i) {
        FileNumber f = i % 2 ? OpenMemoryFile() : OpenFile(Name("f"), 4);
        ASSERT_GT(f, previous);
        EXPECT_TRUE(seen.insert(f).second);
        previous = f;
        CloseFile(f);  // closed at once: the next number must still be new
    }
    // A number held after its file closed never reaches a newer file.
    FileNumber stale = OpenMemoryFile();
    CloseFile(stale);
    FileNumber fresh = OpenMemoryFile();
    WriteText(fresh, "mine");
    WriteText(stale, "theirs");
    RewindFile(fresh);
    EXPECT_EQ(ReadAllText(fresh), "mine");
    CloseFile(fresh);
}

TEST_F(FilesTest, WriteWholeFileCreatesAndReplacesExactly) {
    EXPECT_TRUE(WriteWholeFile(Name("list.txt"), BlankBytes(0)));
    EXPECT_TRUE(fs::exists(dir_ / "list.txt"));
    EXPECT_EQ(fs::file_size(dir_ / "list.txt"), 0u);

    const std::string bytes("a\r\n\0b\r\n", 7);
    EXPECT_TRUE(WriteWholeFile(Name("list.txt"), ByteBuffer(bytes)));
    EXPECT_EQ(ReadRaw(dir_ / "list.txt"), bytes);

    EXPECT_TRUE(WriteWholeFile(Name("list.txt"), ByteBuffer()));  // none: empty file too
    EXPECT_EQ(fs::file_size(dir_ / "list.txt"), 0u);

    // Only the target is left in the folder: no temporary files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, WriteWholeFileFailsWithoutTouchingAnything) {
    ASSERT_TRUE(WriteWholeFile(Name("plain"), ToByteBuffer("x")));
    fs::create_directory(dir_ / "folder");
    const Text targets[] = {
        Name("no-such-folder/list.txt"),  // folder missing
        Name("plain/list.txt"),           // a file where a folder should be
        Name("folder"),                   // the target is a folder
        "",
    };
    for (const Text& target : targets) {
        EXPECT_FALSE(WriteWholeFile(target, ToByteBuffer("data"))) << target;
    }
    EXPECT_EQ(ReadRaw(dir_ / "plain"), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(FilesTest, WriteWholeFileFailsInAReadOnlyFolder) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    fs::create_directory(dir_ / "ro");
    fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteWholeFile(Name("ro/list.txt"), ToByteBuffer("data")));
    EXPECT_FALSE(fs::exists(dir_ / "ro" / "list.txt"));
}

// A file the user made read-only is not written, whoever runs the program.
TEST_F(FilesTest, WriteWholeFileLeavesAReadOnlyFileAlone) {
    for (fs::perms mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                           fs::perms::none}) {
        ASSERT_TRUE(WriteWholeFile(Name("list.txt"), ToByteBuffer("old")));
        fs::permissions(dir_ / "list.txt", mode);
        EXPECT_FALSE(WriteWholeFile(Name("list.txt"), ToByteBuffer("new")));
        fs::permissions(dir_ / "list.txt", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadRaw(dir_ / "list.txt"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
}

// A symbolic link is written through to the file it leads to, which is
// replaced whole and keeps its mode; the link stays a link.
TEST_F(FilesTest, WriteWholeFileWritesThroughSymbolicLinks) {
    struct Case {
        const char* what;
        fs::path linkTo;  // what list.txt points at
        fs::path target;  // the file that must receive the bytes
        bool targetExists;
    };
    fs::create_directories(dir_ / "real" / "deeper");
    const Case cases[] = {
        {"relative link", "real/list.txt", dir_ / "real/list.txt", true},
        {"absolute link", dir_ / "real/list.txt", dir_ / "real/list.txt", true},
        {"a link to a link", "hop", dir_ / "real/deeper/final.txt", true},
        {"a dangling link makes its target", "real/new.txt", dir_ / "real/new.txt", false},
    };
    for (const Case& c : cases) {
        fs::remove(dir_ / "list.txt");
        fs::remove(dir_ / "hop");
        fs::remove(c.target);
        if (c.targetExists) {
            std::ofstream(c.target, std::ios::binary) << "old";
            fs::permissions(c.target,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        fs::create_symlink("real/deeper/final.txt", dir_ / "hop");
        fs::create_symlink(c.linkTo, dir_ / "list.txt");

        EXPECT_TRUE(WriteWholeFile(Name("list.txt"), ToByteBuffer("new\r\n"))) << c.what;
        EXPECT_TRUE(fs::is_symlink(dir_ / "list.txt")) << c.what;
        EXPECT_EQ(fs::read_symlink(dir_ / "list.txt"), c.linkTo) << c.what;
        EXPECT_EQ(ReadRaw(c.target), "new\r\n") << c.what;
        if (c.targetExists) {
            EXPECT_EQ(fs::status(c.target).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
                << c.what;
        }
        // No temporary file left beside the target.
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << c.what << ": " << entry.path();
        }
    }
    // A loop of links is no file at all.
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    EXPECT_FALSE(WriteWholeFile(Name("loop-a"), ToByteBuffer("x")));
}

// File names are GBK; on disk they appear under their UTF-8 names, and the
// bytes inside pass unchanged (GBK, "\r\n", zero bytes).
TEST_F(FilesTest, ChineseFileNameRoundTripsGbkBytes) {
    fs::create_directory(dir_ / u8"字典目录");
    const Text name = Name("字典目录/列表文件.txt");
    const std::string bytes = std::string("\xC1\xD0\xB1\xED\x81\x41\r\n\x80\xFE\xFE\r\n\0z", 15);

    ASSERT_TRUE(WriteWholeFile(name, ByteBuffer(bytes)));
    const fs::path onDisk = dir_ / u8"字典目录" / u8"列表文件.txt";
    ASSERT_TRUE(fs::exists(onDisk));
    EXPECT_EQ(ReadRaw(onDisk), bytes);

    FileNumber f = OpenFile(name, 1);
    ASSERT_NE(f, 0);
    EXPECT_EQ(ReadAllText(f), bytes);
    RewindFile(f);
    EXPECT_EQ(ReadLine(f), "\xC1\xD0\xB1\xED\x81\x41");
    CloseFile(f);
}

}  // namespace
}  // namespace vorquel
