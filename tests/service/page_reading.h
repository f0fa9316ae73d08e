// What the service tests need to read an answer page as the window program does.
#pragma once

#include <string>

namespace vorquel::checkd::testing {

inline const std::string kMarker = "\xC1\xA2\xBC\xB4\xD7\xA2\xB2\xE1";  // 立即注册 in GBK
inline const std::string kHeading =  // the taken-list heading in GBK
    "\xC4\xFA\xD1\xA1\xD4\xF1\xB5\xC4\xD3\xF2\xC3\xFB\xD6\xD0\xD3\xD0\xCF\xC2\xC1\xD0\xBC\xEC"
    "\xB2\xE2\xB3\xAC\xCA\xB1\xBB\xF2\xD2\xD1\xBE\xAD\xB1\xBB\xD7\xA2\xB2\xE1";
inline const std::string kSubmit = "&Submit=%D4%D9%B4%CE%B2%E9%D1%AF";

// The part of the page the window program reads: before the heading, and only
// when the page carries the marker.
inline std::string FreePart(const std::string& page) {
    std::size_t heading = page.find(kHeading);
    if (page.find(kMarker) == std::string::npos || heading == std::string::npos) {
        return {};
    }
    return page.substr(0, heading);
}

// The heading and everything after it: the taken and unchecked domains.
inline std::string AfterHeading(const std::string& page) {
    std::size_t heading = page.find(kHeading);
    return heading == std::string::npos ? std::string() : page.substr(heading);
}

}  // namespace vorquel::checkd::testing
