// Which names can be checked at all: a name that is not a valid second-level
// label is never reported free and is never looked up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorquel::checkd {

// True when name (GBK bytes) is a label that can be registered under one of
// the suffixes: not empty; only ASCII letters, digits and '-' plus GBK
// double-byte characters that map to Unicode; no '-' at either end; and at
// most 63 bytes in its DNS form (the name itself when ASCII, else its
// "xn--" A-label).
bool IsDomainLabel(std::string_view name);

// Length of the punycode form (RFC 3492) of the code points, without "xn--".
std::size_t PunycodeLength(const std::u32string& codePoints);

}  // namespace vorquel::checkd
