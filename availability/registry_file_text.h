// Whether the lines of a registry file are the text they must be: UTF-8 (or
// ASCII). A file saved as UTF-16 or in another encoding would otherwise be
// read as domains nobody listed, and every domain it lists would come back
// free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorquel::availability {

// What a registry line keeps at most: a domain name, blanks and the start of
// a comment. Beyond it only a comment can go on.
inline constexpr std::size_t kRegistryLineLimit = 1024;

// Empty when the line (numbered from 1, without its line end) can be read as
// a line of a registry file; otherwise what is wrong, with where (a byte order
// mark of UTF-16 or UTF-32 on line 1, a NUL byte, bytes that are not UTF-8),
// as the end of a sentence starting with the file's name.
std::string WhyNotRegistryLine(std::string_view line, std::size_t number);

}  // namespace vorquel::availability
