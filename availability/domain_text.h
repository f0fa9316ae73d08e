// A domain or suffix as the layers compare them: without leading or trailing
// dots, ASCII letters in lower case ("..COM." and "com" are the same zone).
#pragma once

#include <string>
#include <string_view>

namespace vorquel::availability {

std::string BareLowerName(std::string_view name);

// ASCII letters in lower case; every other byte (GBK, UTF-8) kept as it is.
std::string LowerAscii(std::string_view s);

}  // namespace vorquel::availability
