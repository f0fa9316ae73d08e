// Text and byte-buffer conventions that the search, HTTP and window code rely on.
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorquel {
namespace {

// "中文" in GBK, and two GBK characters whose trail bytes are ASCII letters:
// 0x81 0x41 ("丄") and 0x81 0x61 ("乤").
const Text kZhongWen = "\xD6\xD0\xCE\xC4";
const Text kTrailA = "\x81\x41";
const Text kTrailLowerA = "\x81\x61";

// Counts are clamped: a negative count gives "", and a count past the end gives the rest of the
// text. MidText's start is 1-based, so MidText("abcde", 2, 3) takes three bytes from the second
// one, "bcd". A start below 1 reads as 1 and does not use up the count, which is why (-5, 1) still
// gives "a", and a start past the end gives "".
TEST(TextBounds, LeftRightAndMidClampToTheText) {
    struct Case {
        Text got, want;
    };
    const Case cases[] = {
        {LeftText("abc", 2), "ab"},
        {LeftText("abc", 0), ""},
        {LeftText("abc", -1), ""},
        {LeftText("abc", 9), "abc"},
        {LeftText("", 3), ""},
        {RightText("abc", 2), "bc"},
        {RightText("abc", -1), ""},
        {RightText("abc", 9), "abc"},
        {MidText("abcde", 2, 3), "bcd"},
        {MidText("abcde", 4, 9), "de"},
        {MidText("abcde", 6, 1), ""},
        {MidText("abcde", 0, 2), "ab"},
        {MidText("abcde", -5, 1), "a"},
        {MidText("abcde", 2, 0), ""},
        {MidText("abcde", 2, -1), ""},
        {BlankText(3), "   "},
        {BlankText(0), ""},
        {BlankText(-2), ""},
        {ToText(-1234567890123LL), "-1234567890123"},
        {ConcatText({"a", "", "b\xD6\xD0"}), "ab\xD6\xD0"},
        {ConcatText({Text(), Text()}), ""},
    };
    // Each got value was computed when the array was built, so this loop only compares, and the
    // index says which entry failed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
    EXPECT_EQ(TextLength(""), 0);
    EXPECT_EQ(TextLength(kZhongWen), 4);  // bytes, not characters
}

TEST(TextBounds, ReplaceTextClampsStartAndCount) {
    struct Case {
        Text t;
        int start, n;
        Text repl, want;
    };
    const Case cases[] = {
        {"http://srv", 1, 7, "", "srv"}, {"abcde", 2, 2, "XYZ", "aXYZde"},
        {"abcde", 0, 1, "X", "Xbcde"},   {"abcde", 4, 9, "", "abc"},
        {"abcde", 6, 1, "X", "abcdeX"},  {"abcde", 99, 1, "X", "abcdeX"},
        {"abcde", 3, -1, "X", "abXcde"}, {"", 1, 1, "X", "X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceText(c.t, c.start, c.n, c.repl), c.want)
            << c.t << " at " << c.start << " n " << c.n;
    }
}

// Shared by both FindText tests. want is the 1-based byte position of the match in t, or -1 for no
// match, and what labels the case in failure output.
struct FindCase {
    Text t, sought;
    int start;
    bool ignoreCase;
    int want;
    const char* what;
};

// The result is always measured from the start of t. A start below 1 reads as 1, while a start
// past the end, an empty sought or a sought longer than t gives -1. For example, searching
// "abcabc" for "c" from 4 skips the 3 and returns 6.
TEST(FindText, PositionsAndBounds) {
    const FindCase cases[] = {
        {"abcabc", "c", 1, false, 3, "1-based position"},
        {"abcabc", "c", 4, false, 6, "counts from the start of t, not from start"},
        {"abcabc", "c", 6, false, 6, "match at start"},
        {"abcabc", "a", 0, false, 1, "start below 1 reads as 1"},
        {"abcabc", "a", -7, false, 1, "negative start reads as 1"},
        {"abcabc", "a", 7, false, -1, "start past the end"},
        {"abcabc", "a", 1000, false, -1, "start far past the end"},
        {"abc", "abcd", 1, false, -1, "sought longer than t"},
        {"abc", "", 1, false, -1, "empty sought finds nothing"},
        {"", "", 1, true, -1, "empty in empty"},
        {"", "a", 1, false, -1, "empty t"},
        {"abc", "x", 1, false, -1, "absent"},
        {"aBc", "b", 1, false, -1, "case significant by default"},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(FindText(c.t, c.sought, c.start, c.ignoreCase), c.want) << c.what;
    }
}

// Folding walks the text one character at a time, so a two-byte GBK character is compared whole
// and only a stand-alone ASCII letter folds. In the case "start inside a character", start 2 falls
// on the second byte of the first character, and the match reported is the second character at 3.
// Without ignoreCase the search goes byte by byte and does find the trail byte at 3.
TEST(FindText, IgnoreCaseFoldsAsciiLettersOutsideGbkCharactersOnly) {
    const FindCase cases[] = {
        {"xxABCxx", "abc", 1, true, 3, "ASCII letters fold"},
        {"xxabcxx", "ABC", 1, true, 3, "in both directions"},
        {"Www.Zhong" + kZhongWen + ".COM", "zhong" + kZhongWen + ".com", 1, true, 5,
         "mixed with GBK characters"},
        {kTrailA, "a", 1, true, -1, "a trail byte 'A' neither folds nor starts a match"},
        {kTrailA, "A", 1, true, -1, "nor matches unfolded in a folded search"},
        {kTrailA + "A", "a", 1, true, 3, "the real letter after the character"},
        {kTrailA, kTrailLowerA, 1, true, -1, "two characters differing in the trail byte"},
        {kTrailA + kTrailA, kTrailA, 2, true, 3, "start inside a character"},
        {"x" + kTrailA, "\x41", 1, false, 3, "a case-sensitive search is a plain byte search"},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(FindText(c.t, c.sought, c.start, c.ignoreCase), c.want) << c.what;
    }
}

// Only equality, and the sign for ordering, are checked. kTrailA and kTrailLowerA stay unequal
// even when case is ignored, because folding never touches trail bytes, and "" equals a default
// Text().
TEST(CompareText, ZeroOnlyWhenEqual) {
    struct Case {
        Text a, b;
        bool caseSensitive;
        bool equal;
    };
    const Case cases[] = {
        {"http://", "http://", true, true},
        {"HTTP://", "http://", true, false},
        {"HTTP://", "http://", false, true},
        {"http:/", "http://", false, false},
        {"", Text(), true, true},
        {"", "a", false, false},
        {kTrailA, kTrailLowerA, false, false},
        {kZhongWen, kZhongWen, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareText(c.a, c.b, c.caseSensitive) == 0, c.equal) << c.a << " vs " << c.b;
    }
    EXPECT_LT(CompareText("a", "b"), 0);
    EXPECT_GT(CompareText("b", "a"), 0);
}

// An empty text gives no pieces at all, a trailing separator adds no empty last piece, and a text
// that is only a separator gives one empty piece. An empty separator returns the whole text, and a
// bare "\n" is not split when the separator is "\r\n".
TEST(SplitText, PiecesBetweenSeparators) {
    struct Case {
        Text t, sep;
        std::vector<Text> want;
    };
    const Case cases[] = {
        {"", "\r\n", {}},
        {"a", "\r\n", {"a"}},
        {"a\r\nb", "\r\n", {"a", "b"}},
        {"a\r\nb\r\n", "\r\n", {"a", "b"}},  // no empty last piece
        {"\r\n", "\r\n", {""}},
        {"a\r\n\r\nb", "\r\n", {"a", "", "b"}},  // empty pieces inside stay
        {"\r\na", "\r\n", {"", "a"}},
        {"a\nb\r\n", "\r\n", {"a\nb"}},
        {"abc", "", {"abc"}},
        {kZhongWen + "," + kZhongWen, ",", {kZhongWen, kZhongWen}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitText(c.t, c.sep), c.want) << testing::PrintToString(c.t);
    }
}

// Leading spaces and tabs are skipped, then an optional sign and digits with one decimal point are
// read, and reading stops at the first other byte. There is no exponent, hex or inf/nan form, so
// "1e5" gives 1 and "0x10" gives 0, and a text with no digits gives 0.
TEST(ToNumber, ReadsTheLeadingDecimalNumber) {
    struct Case {
        Text t;
        double want;
    };
    const Case cases[] = {
        {"81", 81}, {"81.9", 81.9}, {" \t12x", 12}, {"-3.5", -3.5}, {"+7", 7},  {".5", 0.5},
        {"5.", 5},  {"x", 0},       {"", 0},        {"-", 0},       {".", 0},   {"1.2.3", 1.2},
        {"1e5", 1}, {"0x10", 0},    {"inf", 0},     {"nan", 0},     {"- 1", 0}, {"007", 7},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ToNumber(c.t), c.want) << c.t;
    }
    // Four hundred nines overflow to infinity rather than failing, and a value far below the
    // smallest double reads as exactly 0.
    EXPECT_TRUE(std::isinf(ToNumber(Text(400, '9'))));
    EXPECT_EQ(ToNumber("0." + Text(400, '0') + "1"), 0.0);
}

// A ByteBuffer has a "none" state apart from empty: default construction gives none, while
// ToByteBuffer(""), BlankBytes(0) and appending "" to a none all give an empty buffer that is not
// none. ConcatBytes still returns none when joining a none with an empty buffer, a null entry with
// a none, or nothing at all, and LeftBytes keeps none as none.
TEST(ByteBuffer, NoneAndEmpty) {
    const ByteBuffer none;
    const ByteBuffer empty = ToByteBuffer("");
    const ByteBuffer ab = ToByteBuffer("ab");
    EXPECT_TRUE(none.IsNone());
    EXPECT_FALSE(empty.IsNone());
    EXPECT_EQ(ByteBufferLength(none), 0);

    EXPECT_TRUE(ConcatBytes({&none, &empty}).IsNone());
    EXPECT_TRUE(ConcatBytes({nullptr, &none}).IsNone());
    EXPECT_TRUE(ConcatBytes({}).IsNone());
    EXPECT_EQ(ConcatBytes({&none, &ab, &empty, &ab}), ToByteBuffer("abab"));

    const ByteBuffer zero = BlankBytes(0);
    EXPECT_FALSE(zero.IsNone());
    EXPECT_EQ(zero.Size(), 0u);
    EXPECT_EQ(BlankBytes(3).Bytes(), std::string(3, '\0'));

    EXPECT_EQ(LeftBytes(ab, 1), ToByteBuffer("a"));
    EXPECT_EQ(LeftBytes(ab, 9), ab);
    EXPECT_EQ(LeftBytes(ab, -1), ToByteBuffer(""));
    EXPECT_TRUE(LeftBytes(none, 1).IsNone());

    ByteBuffer grown;
    grown.Append("");
    EXPECT_FALSE(grown.IsNone());
}

// Conversion to text ends at the first zero byte, so BlankBytes(4), which is four zero bytes,
// reads as "", just as a none buffer does.
TEST(ByteBuffer, ToTextStopsAtTheFirstZeroByte) {
    EXPECT_EQ(ToText(ByteBuffer(std::string("ab\0cd", 5))), "ab");
    EXPECT_EQ(ToText(ByteBuffer(kZhongWen)), kZhongWen);
    EXPECT_EQ(ToText(BlankBytes(4)), "");
    EXPECT_EQ(ToText(ByteBuffer()), "");
}

}  // namespace
}  // namespace vorquel
