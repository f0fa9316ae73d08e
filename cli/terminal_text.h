// Text for a terminal: how many columns UTF-8 text takes, and text made safe
// to print (a name read from a file may hold control characters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorquel::cli {

// Columns the text takes on a terminal: two for East Asian wide and full-width
// characters (CJK ideographs, Hangul, full-width forms), one for others.
std::size_t DisplayWidth(std::string_view utf8);

// The text with control characters (C0, DEL, C1) and bytes that are not UTF-8
// replaced by U+FFFD, so that it can neither move the cursor nor split a
// line or a tab-separated column.
std::string Printable(std::string_view utf8);

// The text padded with spaces to the given number of columns.
std::string PadTo(std::string_view utf8, std::size_t columns);

}  // namespace vorquel::cli
