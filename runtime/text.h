// Text and byte-buffer operations.
//
// A Text is a string of GBK bytes. Lengths and positions count bytes, positions
// are 1-based, and a search that finds nothing gives -1. A missing text and the
// empty text are the same thing. Every operation gives a new value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorquel {

using Text = std::string;

// A counted sequence of bytes that may also be "none" (no buffer at all).
// Callers treat none as empty; the distinction survives only so that
// ConcatBytes and the response copy can say "no buffer".
class ByteBuffer {
  public:
    ByteBuffer() = default;  // none
    explicit ByteBuffer(std::string bytes) : bytes_(std::move(bytes)), present_(true) {}

    bool IsNone() const { return !present_; }
    const std::string& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }

    // Appends in amortized constant time per byte; makes a none buffer present.
    void Append(std::string_view piece) {
        bytes_.append(piece);
        present_ = true;
    }

    // Hands the bytes over without copying them; the buffer is left none.
    std::string TakeBytes() {
        present_ = false;
        return std::exchange(bytes_, std::string());
    }

    friend bool operator==(const ByteBuffer&, const ByteBuffer&) = default;

  private:
    std::string bytes_;
    bool present_ = false;
};

int TextLength(const Text& t);
// The first / last n bytes; n of 0 or less gives empty text, n past the end all of t.
Text LeftText(const Text& t, int n);
Text RightText(const Text& t, int n);
// n bytes from position start (below 1 reads as 1), as many as there are; past the end: empty.
Text MidText(const Text& t, int start, int n);
// Position of the first occurrence of sought at or after start (below 1 reads as 1), or -1;
// the position counts from the start of t. Start past the end, or an empty sought, gives -1.
// Without ignoreCase this is a plain byte search. ignoreCase folds ASCII letters only, never
// a byte inside a GBK double-byte character (lead 0x81..0xFE plus the byte after it), and a
// match then only begins where a character begins.
int FindText(const Text& t, const Text& sought, int start = 1, bool ignoreCase = false);
// t with its n bytes from start replaced by repl. Start below 1 reads as 1, past the end as
// just after the last byte (repl is appended); n below 0 reads as 0, past the end to the end.
Text ReplaceText(const Text& t, int start, int n, const Text& repl = Text());
// 0 when equal, else -1 or 1 in byte order. caseSensitive false folds as FindText does.
int CompareText(const Text& a, const Text& b, bool caseSensitive = true);
// Pieces between the occurrences of sep (a plain byte search). Empty text gives no
// pieces; a text that ends with sep gives no empty last piece; an empty sep gives t.
std::vector<Text> SplitText(const Text& t, const Text& sep);
Text ToText(long long v);
Text ToText(const ByteBuffer& b);  // the bytes up to the first zero byte
Text ToText(ByteBuffer&& b);       // the same, the bytes moved rather than copied
// The leading decimal number ("81.9" -> 81.9, " 12x" -> 12, "x" -> 0): ASCII blanks, an
// optional sign, digits with at most one dot. No exponent, hex, "inf" or "nan"; a number too
// large for a double gives infinity (with its sign).
double ToNumber(const Text& t);
Text BlankText(int n);
Text ConcatText(std::initializer_list<std::string_view> pieces);

ByteBuffer ToByteBuffer(const Text& t);
int ByteBufferLength(const ByteBuffer& b);
// The first n bytes (n of 0 or less: an empty buffer); of none: none.
ByteBuffer LeftBytes(const ByteBuffer& b, int n);
ByteBuffer BlankBytes(int n);  // n zero bytes; 0 gives an empty (present) buffer
// The pieces joined, none (and null pointers) skipped; when the total is 0 bytes the
// result is none.
ByteBuffer ConcatBytes(std::initializer_list<const ByteBuffer*> pieces);

}  // namespace vorquel
