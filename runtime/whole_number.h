// Whole numbers typed by people (option values, ports): decimal digits only,
// no sign, no blanks, within a range.
#pragma once

#include <string_view>

namespace vorquel {

// The number text spells, when it is all digits and from min to max.
bool ParseWholeNumber(std::string_view text, long min, long max, long* out);

}  // namespace vorquel
