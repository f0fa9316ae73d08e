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

// The GBK name as UTF-8; an all-ASCII name is the same bytes and skips the
// converter (which each thread would otherwise have to open).
std::string NameToUtf8(std::string_view gbkName);

// Length of the punycode form (RFC 3492) of the code points, without "xn--".
std::size_t PunycodeLength(const std::u32string& codePoints);

}  // namespace vorquel::checkd
