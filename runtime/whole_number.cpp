#include "runtime/whole_number.h"

#include <charconv>

namespace vorquel {

bool ParseWholeNumber(std::string_view text, long min, long max, long* out) {
    // from_chars would take a leading minus; a typed "-0" or "+5" is not a count.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    long value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace vorquel
