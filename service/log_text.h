// Request data as it goes into the service's log: a client must not be able
// to start a log line of its own, write terminal escapes or split a field.
#pragma once

#include <string>
#include <string_view>

namespace vorquel::checkd {

// Every byte outside visible ASCII (control bytes, space, DEL, bytes from
// 0x80 up) and the backslash written as \xNN; other bytes as they are.
std::string EscapeRequestData(std::string_view bytes);

// The same for a whole line of free text (the HTTP library's messages):
// spaces stay as they are.
std::string EscapeLine(std::string_view text);

// The path of a request target as the client meant it: the part before '?'
// with %XX escapes decoded (a NUL included), for EscapeRequestData. An escape
// without two hex digits stays as it is.
std::string DecodeTargetPath(std::string_view target);

}  // namespace vorquel::checkd
