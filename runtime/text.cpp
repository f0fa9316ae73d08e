/*
 * Implements the Text and ByteBuffer operations over std::string. Positions given 1-based as int
 * are turned into 0-based size_t offsets and clamped before any substr, so out-of-range arguments
 * give empty or shortened results rather than exceptions. Case-insensitive work folds a copy with
 * FoldText, which steps over GBK double-byte characters so their trail bytes are never changed.
 * ToNumber finds the number's extent by hand and hands only that span to from_chars.
 */
#include "runtime/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorquel {

namespace {

// A byte that starts a GBK double-byte character; the byte after it belongs to
// the same character whatever its value (trail bytes include ASCII letters).
bool IsGbkLead(unsigned char c) {
    // 0x80 and 0xFF are outside this range, so those bytes count as single-byte characters.
    return c >= 0x81 && c <= 0xFE;
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy of t with ASCII letters folded to lower case, leaving both bytes of
// every double-byte character untouched.
std::string FoldText(std::string_view t) {
    std::string out(t);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (IsGbkLead(static_cast<unsigned char>(out[i]))) {
            ++i;  // skip the trail byte
        } else {
            out[i] = FoldAscii(out[i]);
        }
    }
    return out;
}

// Clamps a count given as int to [0, limit].
std::size_t Clamp(int n, std::size_t limit) {
    // Negative counts become 0 before the cast, which would otherwise wrap to a huge size_t.
    if (n <= 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(n), limit);
}

int Sign(int v) {
    // Maps any compare result to -1, 0 or 1; for example 7 gives 1.
    return (v > 0) - (v < 0);
}

}  // namespace

int TextLength(const Text& t) {
    return static_cast<int>(t.size());
}

Text LeftText(const Text& t, int n) {
    return t.substr(0, Clamp(n, t.size()));
}

Text RightText(const Text& t, int n) {
    std::size_t k = Clamp(n, t.size());
    // For example, t "abcde" with n 3 gives k 3 and substr(2), "cde"; n 9 clamps to 5 and gives
    // all of t.
    return t.substr(t.size() - k);
}

Text MidText(const Text& t, int start, int n) {
    // Turns the 1-based start into an offset; a start of 0 or less means the first byte.
    std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= t.size()) {
        return Text();
    }
    return t.substr(from, Clamp(n, t.size() - from));
}

int FindText(const Text& t, const Text& sought, int start, bool ignoreCase) {
    if (sought.empty()) {
        return -1;
    }
    std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= t.size() || sought.size() > t.size() - from) {
        return -1;
    }
    if (!ignoreCase) {
        std::size_t p = t.find(sought, from);
        return p == Text::npos ? -1 : static_cast<int>(p) + 1;
    }
    // Folded search: a match may only begin where a character begins, so that
    // a trail byte that happens to be an ASCII letter never starts a match.
    const std::string ft = FoldText(t);
    const std::string fs = FoldText(sought);
    std::size_t walker = 0;  // always at the start of a character
    std::size_t p = ft.find(fs, from);
    while (p != std::string::npos) {
        // Advances walker by whole characters until it reaches or passes p. For bytes 0x81 'a' 'b'
        // and sought "a", p is 1 and walker jumps from 0 to 2, so the hit lies inside a character
        // and the search resumes at 2, finding nothing.
        while (walker < p) {
            walker += IsGbkLead(static_cast<unsigned char>(ft[walker])) ? 2 : 1;
        }
        if (walker == p) {
            return static_cast<int>(p) + 1;
        }
        p = ft.find(fs, p + 1);
    }
    return -1;
}

Text ReplaceText(const Text& t, int start, int n, const Text& repl) {
    std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    // A start past the end clamps to t.size(), so repl is appended. For example, "abcdef" with
    // start 3, n 2 and repl "X" gives from 2, count 2 and "abXef".
    from = std::min(from, t.size());
    std::size_t count = Clamp(n, t.size() - from);
    Text out;
    out.reserve(t.size() - count + repl.size());
    out.append(t, 0, from);
    out.append(repl);
    out.append(t, from + count, Text::npos);
    return out;
}

int CompareText(const Text& a, const Text& b, bool caseSensitive) {
    if (caseSensitive) {
        return Sign(a.compare(b));
    }
    return Sign(FoldText(a).compare(FoldText(b)));
}

std::vector<Text> SplitText(const Text& t, const Text& sep) {
    std::vector<Text> pieces;
    if (t.empty()) {
        return pieces;
    }
    if (sep.empty()) {
        pieces.push_back(t);
        return pieces;
    }
    std::size_t from = 0;
    while (from < t.size()) {
        std::size_t p = t.find(sep, from);
        if (p == Text::npos) {
            pieces.emplace_back(t, from, Text::npos);
            return pieces;
        }
        pieces.emplace_back(t, from, p - from);
        // Steps past the whole separator. For example, ",a" split on "," gives an empty first
        // piece, then "a".
        from = p + sep.size();
    }
    // The text ended with sep: no empty last piece.
    return pieces;
}

Text ToText(long long v) {
    return std::to_string(v);
}

Text ToText(const ByteBuffer& b) {
    const std::string& bytes = b.Bytes();
    // find gives npos when there is no zero byte, and substr then takes every byte.
    return bytes.substr(0, bytes.find('\0'));
}

Text ToText(ByteBuffer&& b) {
    Text bytes = b.TakeBytes();
    // min keeps npos from growing the string when no zero byte exists.
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    return bytes;
}

double ToNumber(const Text& t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const std::size_t numberStart = i;
    bool nonZeroInteger = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Records whether any integer digit is nonzero, to tell overflow from underflow below.
        nonZeroInteger = nonZeroInteger || t[i] != '0';
        ++i;
    }
    std::size_t digits = i - numberStart;
    if (i < t.size() && t[i] == '.') {
        std::size_t fractionStart = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
        }
        digits += i - fractionStart;
    }
    // Input with no digits, such as "", "-" or ".", reads as 0.
    if (digits == 0) {
        return 0.0;
    }
    // Only digits and one dot reach the parser: no exponent, hex, "inf" or "nan".
    double value = 0.0;
    auto [end, ec] =
        std::from_chars(t.data() + numberStart, t.data() + i, value, std::chars_format::fixed);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // With only zero integer digits the value is below 1, so an out-of-range result means too
        // small for a double and becomes 0; otherwise it was too large.
        value = nonZeroInteger ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

Text BlankText(int n) {
    return Text(n > 0 ? static_cast<std::size_t>(n) : 0, ' ');
}

Text ConcatText(std::initializer_list<std::string_view> pieces) {
    std::size_t total = 0;
    for (std::string_view p : pieces) {
        total += p.size();
    }
    Text out;
    out.reserve(total);
    for (std::string_view p : pieces) {
        out.append(p);
    }
    return out;
}

ByteBuffer ToByteBuffer(const Text& t) {
    return ByteBuffer(t);
}

int ByteBufferLength(const ByteBuffer& b) {
    return static_cast<int>(b.Size());
}

ByteBuffer LeftBytes(const ByteBuffer& b, int n) {
    // A none buffer stays none; a present one gives a present result even when n is 0.
    if (b.IsNone()) {
        return ByteBuffer();
    }
    return ByteBuffer(b.Bytes().substr(0, Clamp(n, b.Size())));
}

ByteBuffer BlankBytes(int n) {
    return ByteBuffer(std::string(n > 0 ? static_cast<std::size_t>(n) : 0, '\0'));
}

ByteBuffer ConcatBytes(std::initializer_list<const ByteBuffer*> pieces) {
    std::size_t total = 0;
    for (const ByteBuffer* p : pieces) {
        if (p != nullptr) {
            total += p->Size();
        }
    }
    // Present but empty pieces also give none here, because only the byte total is checked.
    if (total == 0) {
        return ByteBuffer();
    }
    std::string out;
    out.reserve(total);
    for (const ByteBuffer* p : pieces) {
        if (p != nullptr) {
            out.append(p->Bytes());
        }
    }
    return ByteBuffer(std::move(out));
}

}  // namespace vorquel
