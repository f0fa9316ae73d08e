// Name patterns: what each token spells, in which order, how many, and how a
// bad pattern is told.
#include "availability/names/name_pattern.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "availability/names/word_list.h"

namespace vorquel::availability {
namespace {

namespace fs = std::filesystem;

// On a parse failure the failure is recorded with the described error, and the parse of "x" is
// returned so the caller still gets a usable pattern and the rest of the test keeps running.
NamePattern Parsed(std::string_view text) {
    PatternError error;
    std::optional<NamePattern> pattern = NamePattern::Parse(text, &error);
    EXPECT_TRUE(pattern.has_value()) << DescribePatternError(text, error);
    return pattern ? *pattern : *NamePattern::Parse("x", nullptr);
}

// Every name the generator gives, valid or not (Raw) or only the valid ones.
std::vector<std::string> All(const NamePattern& pattern, bool raw,
                             std::uint64_t* skipped = nullptr) {
    // NextRaw yields every combination, while Next passes over invalid names and counts them in
    // Skipped. Both return nullptr once the generator is exhausted.
    NameGenerator generator(pattern);
    std::vector<std::string> names;
    while (const std::string* name = raw ? generator.NextRaw() : generator.Next()) {
        // The name is copied out at once; the loop does not keep the returned pointer across
        // calls.
        names.push_back(*name);
    }
    if (skipped != nullptr) {
        *skipped = generator.Skipped();
    }
    return names;
}

// The counts are products of alternative counts: 26 letters, 10 digits, and 105 = 21 consonants ×
// 5 vowels for {C}{V}. The rightmost token turns fastest, like an odometer: "aaa", "aab", "aac".
// Written alternatives keep their written order and may be empty. Doubled braces spell a literal
// brace.
TEST(NamePattern, CountsAndOdometerOrderOfEachToken) {
    struct Case {
        const char* pattern;
        std::uint64_t count;
        std::vector<std::string> first;
        std::vector<std::string> last;
    };
    const Case cases[] = {
        {"{L}{L}{L}", 17576, {"aaa", "aab", "aac"}, {"zzx", "zzy", "zzz"}},
        {"{D}", 10, {"0", "1", "2"}, {"7", "8", "9"}},
        {"{C}{V}", 105, {"ba", "be", "bi"}, {"zi", "zo", "zu"}},
        {"{V}{C}", 105, {"ab", "ac", "ad"}, {"ux", "uy", "uz"}},
        {"{L}{D}", 260, {"a0", "a1", "a2"}, {"z7", "z8", "z9"}},
        {"get{a|bb|c}", 3, {"geta", "getbb", "getc"}, {"geta", "getbb", "getc"}},
        {"x{|-}y", 2, {"xy", "x-y"}, {"xy", "x-y"}},
        {"{top|my}{D}shop", 20, {"top0shop", "top1shop"}, {"my8shop", "my9shop"}},
        {"{{a}}", 1, {"{a}"}, {"{a}"}},
        {"a}}{{b", 1, {"a}{b"}, {"a}{b"}},
        {"plain", 1, {"plain"}, {"plain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        NamePattern pattern = Parsed(c.pattern);
        EXPECT_EQ(pattern.Count(), c.count);
        EXPECT_FALSE(pattern.CountOverflows());
        std::vector<std::string> names = All(pattern, true);
        // ASSERT on size first, so that std::equal cannot run past the end of a short result.
        ASSERT_EQ(names.size(), c.count);
        EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), names.begin()));
        // Reverse iterators on both sides match the expected last entries against the tail of the
        // generated list.
        EXPECT_TRUE(std::equal(c.last.rbegin(), c.last.rend(), names.rbegin()));
        // The same pattern walks the same order every time.
        EXPECT_EQ(All(Parsed(c.pattern), true), names);
    }
}

// Each combination that fails validation is dropped and counted. For "{-|a}{b|-}", "-b", "--" and
// "a-" are skipped, leaving "ab". In "{L}{{" every one of the 26 names ends in a literal '{', so
// all are skipped.
TEST(NamePattern, InvalidNamesAreSkippedAndCounted) {
    struct Case {
        const char* pattern;
        std::vector<std::string> valid;
        std::uint64_t skipped;
    };
    const std::string long62(62, 'x');
    // For each digit the odometer gives 62 'x' + digit (63 bytes, valid) and then that name + "a"
    // (64 bytes, skipped): 10 valid, 10 skipped.
    const std::string longPattern = long62 + "{D}{|a}";  // 63 bytes fit, 64 do not
    const Case cases[] = {
        {"{-|a}{b|-}", {"ab"}, 3},
        {"{L}{{", {}, 26},
        {"ab{-|-c|--}d", {"ab-d", "ab-cd"}, 1},  // "ab--d": "--" in the third place
        {longPattern.c_str(), {}, 10},
    };
    std::vector<std::string> longValid;
    for (char d = '0'; d <= '9'; ++d) {
        longValid.push_back(long62 + d);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::uint64_t skipped = 0;
        std::vector<std::string> names = All(Parsed(c.pattern), false, &skipped);
        // The long case is matched by its text, because its expected list is built at run time and
        // the table row leaves it empty.
        if (std::string_view(c.pattern) == longPattern) {
            EXPECT_EQ(names, longValid);
        } else {
            EXPECT_EQ(names, c.valid);
        }
        EXPECT_EQ(skipped, c.skipped);
    }
}

// 26^10 = 141167095653376 still fits in 64 bits. 26^15 is about 1.7e21, past UINT64_MAX (about
// 1.8e19), so the count saturates and is flagged. The generator can still start walking it.
TEST(NamePattern, CountIsTheProductWithoutGeneratingAndSaturates) {
    EXPECT_EQ(Parsed("{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}").Count(), 141167095653376ULL);
    NamePattern huge = Parsed("{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}");
    EXPECT_TRUE(huge.CountOverflows());
    EXPECT_EQ(huge.Count(), UINT64_MAX);
    EXPECT_EQ(NameGenerator(huge).NextRaw() != nullptr, true);
}

// column is the 1-based position of the brace that starts the bad token: 3 for "ab{L", and 4 for
// the inner '{' of "x{L{D}}". Tokens are case-sensitive, so "{l}" is unknown. Messages are matched
// by substring.
TEST(NamePattern, BadPatternsSayWhatAndWhere) {
    struct Case {
        const char* pattern;
        std::size_t column;
        const char* says;
    };
    const Case cases[] = {
        {"", 1, "empty pattern"},
        {"ab{L", 3, "never closed"},
        {"ab}c", 3, "'}' without '{'"},
        {"x{L{D}}", 4, "'{' inside a token"},
        {"a{}", 2, "empty token"},
        {"ab{Q}", 3, "unknown token {Q}"},
        {"{l}", 1, "unknown token {l}"},
        {"k{W:}", 2, "without a file name"},
        {"k{W:/nonexistent/words.txt}", 2, "cannot read the word file /nonexistent/words.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        PatternError error;
        EXPECT_FALSE(NamePattern::Parse(c.pattern, &error).has_value());
        EXPECT_EQ(error.column, c.column);
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    }
    PatternError error{3, "unknown token {Q}"};
    // The caret line is indented two spaces like the echoed pattern, plus column − 1 more: 2 + 2 =
    // 4 spaces for column 3.
    EXPECT_EQ(DescribePatternError("ab{Q}", error),
              "ab{Q}: unknown token {Q} at column 3\n  ab{Q}\n    ^");
}

// {P} spells 410 distinct syllables, with ü written as "v" ("lv", "nve") and no tone digits.
// Sorting and then adjacent_find would expose any repeat.
TEST(NamePattern, PinyinSyllables) {
    NamePattern one = Parsed("{P}");
    EXPECT_EQ(one.Count(), 410u);
    std::vector<std::string> syllables = All(one, false);
    ASSERT_EQ(syllables.size(), 410u);
    for (const char* s : {"a", "er", "zhuang", "chuai", "xiong", "lv", "nve", "shei", "yuan"}) {
        EXPECT_NE(std::find(syllables.begin(), syllables.end(), s), syllables.end()) << s;
    }
    for (const char* s : {"zhuo1", "bia", "fiao", "ng", "lü"}) {
        EXPECT_EQ(std::find(syllables.begin(), syllables.end(), s), syllables.end()) << s;
    }
    std::vector<std::string> sorted = syllables;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a duplicate";
    EXPECT_EQ(Parsed("{P}{P}").Count(), 410u * 410u);
}

// Each process writes into its own temporary folder, named by its pid, and TearDown removes it.
// Write returns the path as text so it can be spliced into a {W:...} token.
class WordFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("name_pattern_test." + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        fs::path path = folder_ / name;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any parse reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path folder_;
};

TEST_F(WordFile, EachLineIsDecodedOnItsOwnAsUtf8OrGbk) {
    // 北京 in GBK, 中国 in UTF-8, in one file; a line that is neither is left
    // out, and so is one longer than any name; CR alone ends a line too.
    std::string path = Write("words.txt",
                             "\xEF\xBB\xBF"
                             "shop\r\n# a comment\n\n  \xB1\xB1\xBE\xA9  \r\n"
                             "\xE4\xB8\xAD\xE5\x9B\xBD\n\xFF\xFE\nlast\r" +
                                 std::string(300, 'x') + "\rtail");
    // Digits go with any script; Latin letters beside Han would be mixed scripts.
    NamePattern pattern = Parsed("{W:" + path + "}1");
    // Five usable lines give five words times the one literal "1". The comment line, the blank
    // line and the BOM count nowhere; only the undecodable line and the 300-byte line are tallied.
    EXPECT_EQ(pattern.Count(), 5u);
    EXPECT_EQ(pattern.UnreadableWordLines(), 1u);
    EXPECT_EQ(pattern.OverlongWordLines(), 1u);
    EXPECT_EQ(All(pattern, false),
              (std::vector<std::string>{"shop1", "北京1", "中国1", "last1", "tail1"}));
}

// The encoding is judged per line, so the same words come out of either file in the same order;
// {D} multiplies both lists identically.
TEST_F(WordFile, WholeGbkAndWholeUtf8FilesReadAlike) {
    std::string gbk = Write("gbk.txt", "\xD6\xD0\xCE\xC4\n\xC0\xFD\xD7\xD3\n");  // 中文 例子
    std::string utf8 = Write("utf8.txt", "中文\n例子\n");
    EXPECT_EQ(All(Parsed("{W:" + gbk + "}{D}"), false), All(Parsed("{W:" + utf8 + "}{D}"), false));
    EXPECT_EQ(All(Parsed("{W:" + utf8 + "}"), false), (std::vector<std::string>{"中文", "例子"}));
}

// A file holding only a comment and a blank line yields zero words, which makes the whole product
// zero, so even NextRaw gives nothing.
TEST_F(WordFile, AnEmptyFileSpellsNothingAndFilesCanBeRefused) {
    std::string empty = Write("empty.txt", "# nothing\n\n");
    NamePattern pattern = Parsed("{L}{W:" + empty + "}{L}");
    EXPECT_EQ(pattern.Count(), 0u);
    EXPECT_TRUE(All(pattern, true).empty());

    PatternError error;
    PatternRules noFiles;
    noFiles.allowWordFiles = false;
    EXPECT_FALSE(NamePattern::Parse("a{W:" + empty + "}", &error, noFiles).has_value());
    // The refusal points at the '{' of the word-file token, column 2.
    EXPECT_EQ(error.column, 2u);
    EXPECT_NE(error.message.find("not allowed"), std::string::npos);
}

}  // namespace
}  // namespace vorquel::availability
