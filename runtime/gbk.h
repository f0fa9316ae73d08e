// Conversions between the program's GBK text and UTF-8, used only at the edges:
// file names for the operating system, strings on screen, literals in source.
#pragma once

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace vorquel {

// Bytes that are not valid GBK come out as U+FFFD.
std::string GbkToUtf8(std::string_view gbk);
// Characters that GBK cannot hold come out as '?'.
Text Utf8ToGbk(std::string_view utf8);

}  // namespace vorquel
