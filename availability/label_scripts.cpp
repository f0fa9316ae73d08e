/*
 * Decodes a UTF-8 label one character at a time, collects the libunistring script of each letter,
 * and reports a mix of scripts, except the Japanese and Korean combinations.
 */
#include "availability/label_scripts.h"

#include <unictype.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace vorquel::availability {
namespace {

bool AllIn(const std::set<std::string>& scripts, std::initializer_list<std::string_view> allowed) {
    return std::all_of(scripts.begin(), scripts.end(), [&](const std::string& s) {
        return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
    });
}

}  // namespace

bool MixesScripts(std::string_view utf8Label) {
    std::set<std::string> scripts;
    const auto* at = reinterpret_cast<const std::uint8_t*>(utf8Label.data());
    std::size_t left = utf8Label.size();
    while (left > 0) {
        ucs4_t c = 0;
        // Decoding stops at a length that is not positive. Characters with no known script, or
        // with Common or Inherited, are not counted.
        int length = u8_mbtouc(&c, at, left);
        if (length <= 0) {
            break;
        }
        at += length;
        left -= static_cast<std::size_t>(length);
        const uc_script_t* script = uc_script(c);
        if (script == nullptr) {
            continue;
        }
        std::string_view name = script->name;
        if (name != "Common" && name != "Inherited") {
            scripts.emplace(name);
        }
    }
    // "café" is Latin only, so false. "漢字かな" is Han and Hiragana, both in the Japanese set, so
    // false. Latin with Katakana gives true.
    return scripts.size() > 1 && !AllIn(scripts, {"Han", "Hiragana", "Katakana"}) &&
           !AllIn(scripts, {"Han", "Hangul"});
}

}  // namespace vorquel::availability
