// Conversions between the program's GBK text and UTF-8, used only at the edges:
// file names for the operating system, strings on screen, literals in source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace vorquel {

// Bytes that are not valid GBK come out as U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// Characters that GBK cannot hold come out as '?'.
Text Utf8ToGbk(std::string_view utf8);

// The GBK bytes of well-formed UTF-8 text; nothing when the text is not
// well-formed UTF-8 or holds a character that GBK cannot hold.
std::optional<Text> Utf8ToGbkExactly(std::string_view utf8);
// True when every byte sequence of the text is a GBK character.
bool IsGbkText(std::string_view bytes);
// True when this system's iconv converts between UTF-8 and GBK both ways (a C
// library without its gconv modules has no GBK). Without it the programs cannot
// work and refuse to start.
bool GbkConverterAvailable();
// Tests stand in for a C library without GBK: true makes every converter opened
// afterwards unavailable; false restores them.
void MakeGbkConverterUnavailableForTesting(bool unavailable);

// True when the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsUtf8Text(std::string_view bytes);

}  // namespace vorquel
