#include "availability/registry_file_text.h"

namespace vorquel::availability {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The length of the UTF-8 sequence at text[at], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    // A position past the end reads as 0, which fails the continuation test. So a sequence cut
    // short by the line end gives 0 without reading past the view.
    auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned c = byte(0);
    if (c < 0x80) {
        return 1;
    }
    // C0 and C1 would only start overlong forms, and 80 to BF are continuation bytes, so as lead
    // bytes all of these fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // For example, after E0 the second byte must be A0 to BF, and after ED it must be 80 to
        // 9F, which shuts out U+D800 to U+DFFF.
        unsigned low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        unsigned high = c == 0xED ? 0x9F : 0xBF;  // no surrogate
        return byte(1) >= low && byte(1) <= high && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned low = c == 0xF0 ? 0x90 : 0x80;   // no overlong form
        unsigned high = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        return byte(1) >= low && byte(1) <= high && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

std::string Where(std::size_t line, std::size_t offset) {
    return "line " + std::to_string(line) + " (byte " + std::to_string(offset + 1) +
           " of the line)";
}

}  // namespace

std::string WhyNotRegistryLine(std::string_view text, std::size_t line) {
    const char* resave = "; save it as UTF-8 text";
    if (line == 1) {
        // UTF-32 first: its little-endian mark starts like UTF-16's.
        if (StartsWith(text, std::string_view("\xFF\xFE\0\0", 4)) ||
            StartsWith(text, std::string_view("\0\0\xFE\xFF", 4))) {
            return std::string("is UTF-32 (it starts with a UTF-32 byte order mark)") + resave;
        }
        if (StartsWith(text, "\xFF\xFE") || StartsWith(text, "\xFE\xFF")) {
            return std::string("is UTF-16 (it starts with a UTF-16 byte order mark)") + resave;
        }
    }
    for (std::size_t at = 0; at < text.size();) {
        // Tested before Utf8SequenceAt, which would accept NUL as a valid one-byte sequence.
        if (text[at] == '\0') {
            return "holds a NUL byte at " + Where(line, at) + ", as UTF-16 or binary files do" +
                   resave;
        }
        std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            return "is not UTF-8 at " + Where(line, at) + resave;
        }
        // The loop advances by a whole sequence, so a continuation byte is only ever checked
        // inside its own sequence; one standing alone is a lead byte of 0.
        at += length;
    }
    return {};
}

}  // namespace vorquel::availability
