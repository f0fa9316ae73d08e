#include "runtime/gbk.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace vorquel {

namespace {

std::atomic<bool> g_unavailableForTesting{false};

// A converter from one codeset to another, trying code page 936 first; Invalid() when none.
iconv_t OpenConverter(bool toGbk) {
    if (g_unavailableForTesting.load()) {
        return reinterpret_cast<iconv_t>(-1);
    }
    iconv_t cd = toGbk ? iconv_open("CP936", "UTF-8") : iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        cd = toGbk ? iconv_open("GBK", "UTF-8") : iconv_open("UTF-8", "GBK");
    }
    return cd;
}

// One pair of converters per thread: an iconv_t carries conversion state and
// must not be shared between threads. glibc names Microsoft's code page 936
// "CP936" (it maps the single byte 0x80 to the euro sign, as Windows does);
// "GBK" is the fallback where CP936 is unknown.
class Converters {
  public:
    Converters() : toUtf8_(OpenConverter(false)), toGbk_(OpenConverter(true)) {}
    ~Converters() {
        if (toUtf8_ != Invalid()) {
            iconv_close(toUtf8_);
        }
        if (toGbk_ != Invalid()) {
            iconv_close(toGbk_);
        }
    }
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;

    iconv_t ToUtf8() const { return toUtf8_; }
    iconv_t ToGbk() const { return toGbk_; }
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

  private:
    iconv_t toUtf8_;
    iconv_t toGbk_;
};

Converters& ThreadConverters() {
    thread_local Converters converters;
    return converters;
}

// Length of the UTF-8 sequence at s (1 when it is not well formed),
// so that a character the target cannot hold is skipped as a whole.
std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t left) {
    std::size_t n = 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        n = 2;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        n = 3;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        n = 4;
    }
    // A sequence cut short by the end of the input counts as one character too.
    const std::size_t present = std::min(n, left);
    for (std::size_t i = 1; i < present; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 1;
        }
    }
    return present;
}

// Converts in with cd; at each byte sequence that cannot be converted, appends
// replacement and skips skip(bytes, left) input bytes.
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    if (in.empty()) {
        return out;
    }
    if (cd == Converters::Invalid()) {
        // No converter in this C library: pass ASCII through, replace the rest.
        for (char c : in) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else {
                out.append(replacement);
            }
        }
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut short at the end): replace and go on.
        std::size_t n = skip(reinterpret_cast<const unsigned char*>(src), srcLeft);
        src += n;
        srcLeft -= n;
        out.resize(used);
        out.append(replacement);
        used = out.size();
        out.resize(used + srcLeft * 2 + 16);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

// A skip for Convert that marks the conversion as failed.
struct FailOnSkip {
    bool* failed;
    std::size_t operator()(const unsigned char*, std::size_t) const {
        *failed = true;
        return 1;
    }
};

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ASCII is the same bytes in both encodings, so it needs no converter (which
// each thread would otherwise have to open first).
std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) {
        return std::string(gbk);
    }
    // A byte that does not start a valid character is replaced alone; the byte
    // after a bad lead byte is then read on its own.
    return Convert(ThreadConverters().ToUtf8(), gbk, "\xEF\xBF\xBD",
                   [](const unsigned char*, std::size_t) { return std::size_t{1}; });
}

Text Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return Text(utf8);
    }
    return Convert(ThreadConverters().ToGbk(), utf8, "?", Utf8SequenceLength);
}

std::optional<Text> Utf8ToGbkExactly(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return Text(utf8);
    }
    if (!IsUtf8Text(utf8)) {
        return std::nullopt;
    }
    bool failed = false;
    Text gbk = Convert(ThreadConverters().ToGbk(), utf8, "", FailOnSkip{&failed});
    // Without a converter every non-ASCII character is lost.
    if (failed || ThreadConverters().ToGbk() == Converters::Invalid()) {
        return std::nullopt;
    }
    return gbk;
}

bool IsGbkText(std::string_view bytes) {
    if (IsAscii(bytes)) {
        return true;
    }
    bool failed = false;
    Convert(ThreadConverters().ToUtf8(), bytes, "", FailOnSkip{&failed});
    return !failed && ThreadConverters().ToUtf8() != Converters::Invalid();
}

bool GbkConverterAvailable() {
    // Fresh converters, tried on 中文 both ways: a converter that opens but
    // converts wrongly is no better than none.
    const std::string_view utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
    const std::string_view gbk = "\xD6\xD0\xCE\xC4";
    iconv_t toGbk = OpenConverter(true);
    iconv_t toUtf8 = OpenConverter(false);
    bool failed = false;
    bool ok = toGbk != Converters::Invalid() && toUtf8 != Converters::Invalid() &&
              Convert(toGbk, utf8, "", FailOnSkip{&failed}) == gbk &&
              Convert(toUtf8, gbk, "", FailOnSkip{&failed}) == utf8 && !failed;
    if (toGbk != Converters::Invalid()) {
        iconv_close(toGbk);
    }
    if (toUtf8 != Converters::Invalid()) {
        iconv_close(toUtf8);
    }
    return ok;
}

void MakeGbkConverterUnavailableForTesting(bool unavailable) {
    g_unavailableForTesting.store(unavailable);
}

bool IsUtf8Text(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t extra;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
            high = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i <= extra || s[i + 1] < low || s[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace vorquel
