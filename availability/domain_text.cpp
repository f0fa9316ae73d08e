/*
 * Puts names into the shape used for comparison. BareLowerName strips every leading and trailing
 * dot and lower-cases through std::tolower. LowerAscii changes only the bytes A to Z.
 */
#include "availability/domain_text.h"

#include <algorithm>
#include <cctype>

namespace vorquel::availability {

std::string BareLowerName(std::string_view name) {
    while (!name.empty() && name.front() == '.') {
        name.remove_prefix(1);
    }
    while (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    std::string out(name);
    // The lambda takes unsigned char, so bytes above 0x7F reach tolower as non-negative values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace vorquel::availability
