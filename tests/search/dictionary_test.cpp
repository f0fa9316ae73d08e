/*
 * Drives dictionary loading end to end: a FakeWindow answers the file dialog with a file written
 * into the fixture's own folder, OnLoadDictionaryClick opens and counts it, and the test then
 * checks the shared g_dictFile and g_dictCount, the caption of 标签3, and the names read back
 * through DictionaryHasMoreNames and ReadLine. DictionaryFolderTest zeroes both globals before
 * each test and closes g_dictFile afterwards, so every test starts with no dictionary loaded. Each
 * FakeWindow has to exist before the click, because its constructor is what makes it the controls
 * the search code talks to.
 */
#include <gtest/gtest.h>

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/dictionary.h"
#include "search/dictionary_state.h"
#include "tests/search/dictionary_folder.h"
#include "tests/search/fake_window.h"

namespace vorquel {
namespace {

using testing::FakeWindow;
namespace fs = std::filesystem;

class DictionaryTest : public testing::DictionaryFolderTest {
  protected:
    // Reads from wherever g_dictFile now stands until DictionaryHasMoreNames says no, so it gives
    // every name only when called straight after a load.
    std::vector<Text> ReadAllNames() {
        std::vector<Text> names;
        while (DictionaryHasMoreNames())
            names.push_back(ReadLine(g_dictFile));
        return names;
    }
};

// Four views of one file must agree: g_dictCount after the load, CountDictionaryNames on the raw
// bytes, the number at the front of the 标签3 caption, and the names actually read. For example
// "a\r\nb\r\nc\r\n" gives 3 everywhere, because a final line break adds no empty name, while
// "a\rb\n" gives the one name "a\rb", because a lone CR does not end a line.
TEST_F(DictionaryTest, CountingAndReadingAgree) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Text> names;
    };
    const Case cases[] = {
        {"CRLF lines", "a\r\nb\r\nc", {"a", "b", "c"}},
        {"a final CRLF adds no empty name", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        {"LF lines written on Linux", "a\nb\nc\n", {"a", "b", "c"}},
        {"a blank line inside is a name", "a\r\n\r\nb", {"a", "", "b"}},
        {"an empty file", "", {}},
        {"a lone CR stays in the name", "a\rb\n", {"a\rb"}},
        {"GBK names pass unchanged", Utf8ToGbk("中文\r\nabc"), {Utf8ToGbk("中文"), "abc"}},
    };
    for (const Case& c : cases) {
        // A new window for each case, made before the click; it is destroyed at the end of the
        // loop body and so gives up being the current controls.
        FakeWindow window;
        window.nextFileName = WriteDictionary("d.txt", c.bytes);
        OnLoadDictionaryClick();
        EXPECT_EQ(g_dictCount, static_cast<int>(c.names.size())) << c.what;
        EXPECT_EQ(CountDictionaryNames(c.bytes), g_dictCount) << c.what;
        EXPECT_EQ(window.captions["标签3"],
                  ConcatText({ToText(g_dictCount), Utf8ToGbk("个准备搜索")}))
            << c.what;
        EXPECT_EQ(ReadAllNames(), c.names) << c.what;
    }
}

// Reading the first handle after the second load gives "", which shows the load closed it. The
// second file's name is not ASCII, so a non-ASCII path is tried as well.
TEST_F(DictionaryTest, ASecondLoadKeepsOnlyTheSecondFileAndClosesTheFirst) {
    FakeWindow window;
    window.nextFileName = WriteDictionary("first.txt", "a\r\nb\r\nc\r\n");
    OnLoadDictionaryClick();
    FileNumber first = g_dictFile;
    window.nextFileName = WriteDictionary(reinterpret_cast<const char*>(u8"第二.txt"), "x\r\ny");
    OnLoadDictionaryClick();
    EXPECT_NE(g_dictFile, first);
    EXPECT_EQ(g_dictCount, 2);
    EXPECT_EQ(ReadLine(first), "") << "the first dictionary is closed";
    EXPECT_EQ(ReadAllNames(), (std::vector<Text>{"x", "y"}));
}

// An empty path stands for a cancelled dialog, and the second path names a file that was never
// written. Both must leave no file open, a count of 0 and the caption "0个准备搜索".
TEST_F(DictionaryTest, ACancelledOrUnreadableChoiceCountsNothing) {
    for (const fs::path& name : {fs::path(), dir_ / "missing.txt"}) {
        FakeWindow window;
        window.nextFileName = name;
        OnLoadDictionaryClick();
        EXPECT_EQ(g_dictFile, 0);
        EXPECT_EQ(g_dictCount, 0);
        EXPECT_EQ(window.captions["标签3"], Utf8ToGbk("0个准备搜索"));
        EXPECT_FALSE(DictionaryHasMoreNames());
    }
}

// A file name is the operating system's: folders that GBK cannot spell still open.
TEST_F(DictionaryTest, LoadsFromFoldersGbkCannotName) {
    // The u8 literals have type char8_t in C++20, so they are cast to plain char strings before
    // they are used as path pieces.
    for (const char* fileName : {reinterpret_cast<const char*>(u8"문서/names.txt"),
                                 reinterpret_cast<const char*>(u8"Año/names.txt"),
                                 reinterpret_cast<const char*>(u8"词典/名字.txt")}) {
        FakeWindow window;
        window.nextFileName = WriteDictionary(fileName, "a\r\nb\r\n");
        OnLoadDictionaryClick();
        EXPECT_EQ(g_dictCount, 2) << fileName;
        EXPECT_EQ(window.captions["标签3"], Utf8ToGbk("2个准备搜索")) << fileName;
        EXPECT_EQ(ReadAllNames(), (std::vector<Text>{"a", "b"})) << fileName;
    }
}

// GBK unless the file is UTF-8 (a byte order mark, or well-formed UTF-8 with
// non-ASCII content); every name read is GBK, and what cannot be is skipped,
// counted in the log, and left out of the count the window shows.
TEST_F(DictionaryTest, ReadsUtf8DictionariesAndSkipsWhatIsNeitherEncoding) {
    // The three bytes of the UTF-8 byte order mark.
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Text> names;  // in GBK, as the search will send them
        int skipped;
    };
    // Skipped lines are the ones GBK cannot hold or that are not valid in the encoding chosen.
    // "한국" and "ab😀" make 2 in the fourth case, and in the last case the \xFF\xFF line and the
    // lone trailing \xD6 make 2, while the lines around them still load.
    const Case cases[] = {
        {"UTF-8 Chinese",
         reinterpret_cast<const char*>(u8"中文\nabc\n"),
         {Utf8ToGbk("中文"), "abc"},
         0},
        {"UTF-8 with CRLF and a blank line",
         reinterpret_cast<const char*>(u8"é\r\n\r\n名字"),
         {Utf8ToGbk("é"), "", Utf8ToGbk("名字")},
         0},
        {"a byte order mark makes ASCII UTF-8 and is no part of a name",
         bom + "abc\r\nxyz",
         {"abc", "xyz"},
         0},
        {"characters GBK cannot hold",
         reinterpret_cast<const char*>(u8"中文\n한국\nab😀\nabc"),
         {Utf8ToGbk("中文"), "abc"},
         2},
        {"a byte order mark, then a line that is not UTF-8",
         bom + "abc\n\xFF\xFE\n" + reinterpret_cast<const char*>(u8"中"),
         {"abc", Utf8ToGbk("中")},
         1},
        {"GBK stays the default",
         Utf8ToGbk("中文\r\n名字\r\n"),
         {Utf8ToGbk("中文"), Utf8ToGbk("名字")},
         0},
        {"a GBK line that is not GBK",
         "abc\n\xFF\xFF\n" + Utf8ToGbk("中文") + "\n\xD6",
         {"abc", Utf8ToGbk("中文")},
         2},
    };
    for (const Case& c : cases) {
        FakeWindow window;
        window.nextFileName = WriteDictionary("d.txt", c.bytes);
        ::testing::internal::CaptureStderr();
        OnLoadDictionaryClick();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_dictCount, static_cast<int>(c.names.size())) << c.what;
        EXPECT_EQ(
            window.captions["标签3"],
            ConcatText({ToText(static_cast<long long>(c.names.size())), Utf8ToGbk("个准备搜索")}))
            << c.what;
        EXPECT_EQ(ReadAllNames(), c.names) << c.what;
        // When lines were skipped, the log must name the exact number in the form "<n> lines
        // skipped". When none were, the word "skipped" must not appear at all.
        if (c.skipped > 0) {
            EXPECT_NE(log.find(std::to_string(c.skipped) + " lines skipped"), std::string::npos)
                << c.what << ": " << log;
        } else {
            EXPECT_EQ(log.find("skipped"), std::string::npos) << c.what << ": " << log;
        }
    }
}

// Ticking 选择框1 disables 编辑框2 and enables 按钮2, and unticking does the reverse; each switch also
// sets the box's background to the colour checked here. The typed text survives both switches, so
// switching modes never clears what the user entered.
TEST_F(DictionaryTest, ModeBoxSwitchesTheInputControls) {
    FakeWindow window;
    window.contents["编辑框2"] = "typed";
    window.ticked["选择框1"] = 1;
    OnDictionaryModeClick();
    EXPECT_EQ(window.disabled["编辑框2"], 1);
    EXPECT_EQ(window.disabled["按钮2"], 0);
    EXPECT_EQ(window.colours["编辑框2"], 0xC0C0C0u);
    window.ticked["选择框1"] = 0;
    OnDictionaryModeClick();
    EXPECT_EQ(window.disabled["编辑框2"], 0);
    EXPECT_EQ(window.disabled["按钮2"], 1);
    EXPECT_EQ(window.colours["编辑框2"], 0xFFFFFFu);
    EXPECT_EQ(window.contents["编辑框2"], "typed");
}

}  // namespace
}  // namespace vorquel
