/*
 * Decides a dictionary's encoding and turns its lines into the names a search sends.
 * DictionaryEncodingOf picks UTF-8 for a leading byte order mark or for valid UTF-8 that holds
 * non-ASCII bytes, and GBK otherwise. ReadDictionaryNames then walks the lines with ForEachLine,
 * which splits them as ReadLine does. A GBK file with no bad line is left as it stands
 * (contentAsIs), while any other file is rebuilt line by line into gbkLines, and the lines that
 * fail are counted as skipped.
 */
#include "search/dictionary_names.h"

#include <algorithm>
#include <optional>

#include "runtime/gbk.h"

namespace vorquel {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// A byte at or above 0x80 is outside ASCII; content without one is read as GBK, which holds ASCII
// unchanged.
bool HasNonAscii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Calls f(line) for each line as ReadLine gives them.
template <typename F>
void ForEachLine(std::string_view content, F f) {
    while (!content.empty()) {
        std::size_t nl = content.find('\n');
        std::string_view line = content.substr(0, nl);
        content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
        // A "\r" is stripped only before a found "\n": "a\r\nb" gives "a" and "b", but a last line
        // "c\r" with no "\n" keeps its "\r"; content ending in "\n" leaves nothing, so no empty
        // name follows.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        f(line);
    }
}

}  // namespace

DictionaryEncoding DictionaryEncodingOf(std::string_view content) {
    if (content.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        return DictionaryEncoding::Utf8;
    }
    // Pure ASCII content is GBK even though it is also valid UTF-8.
    return HasNonAscii(content) && IsUtf8Text(content) ? DictionaryEncoding::Utf8
                                                       : DictionaryEncoding::Gbk;
}

DictionaryNames ReadDictionaryNames(std::string_view content) {
    DictionaryNames names;
    names.encoding = DictionaryEncodingOf(content);
    if (names.encoding == DictionaryEncoding::Gbk) {
        // The common case: a GBK file whose every line is sent as it stands.
        ForEachLine(content, [&](std::string_view line) {
            IsGbkText(line) ? ++names.count : ++names.skipped;
        });
        if (names.skipped == 0) {
            return names;
        }
        // Only a GBK file with at least one bad line gets a second pass; the counts restart so
        // that pass alone sets them.
        names.count = 0;
        names.skipped = 0;
    } else if (content.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        // The mark is dropped so it does not become part of the first name.
        content.remove_prefix(kUtf8ByteOrderMark.size());
    }
    names.contentAsIs = false;
    ForEachLine(content, [&](std::string_view line) {
        std::optional<Text> gbk;
        if (names.encoding == DictionaryEncoding::Utf8) {
            // An empty result marks a line that is not UTF-8 or holds a character GBK cannot hold;
            // such a line is skipped.
            gbk = Utf8ToGbkExactly(line);
        } else if (IsGbkText(line)) {
            gbk = Text(line);
        }
        if (!gbk) {
            ++names.skipped;
            return;
        }
        ++names.count;
        // Every kept name ends in "\r\n", so reading gbkLines back line by line yields exactly
        // count names.
        names.gbkLines += *gbk;
        names.gbkLines += "\r\n";
    });
    return names;
}

}  // namespace vorquel
