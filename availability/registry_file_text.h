// Whether the bytes of a registry file are the text it must be: UTF-8 (or
// ASCII), lines ending in LF or CRLF. A file saved as UTF-16 or with old
// Mac line ends would otherwise be read as one or a few long "domains", and
// every domain it lists would come back free.
#pragma once

#include <string>
#include <string_view>

namespace vorquel::availability {

// Empty when text can be read as a registry file; otherwise what is wrong,
// with where (a byte order mark of UTF-16 or UTF-32, a NUL byte, a CR not
// followed by LF, bytes that are not UTF-8), as the end of a sentence
// starting with the file's name.
std::string WhyNotRegistryText(std::string_view text);

}  // namespace vorquel::availability
