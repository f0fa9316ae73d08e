// What the service tests need to read an answer page as the window program does:
// the protocol's own constants and the window's own page reader, so that a
// change to the page on one side alone fails these tests.
#pragma once

#include <string>
#include <vector>

#include "protocol/check_form.h"
#include "search/free_domains.h"

namespace vorquel::checkd::testing {

inline const std::string kMarker(protocol::kAvailabilityMarker);
inline const std::string kHeading(protocol::kTakenListHeading);
inline const std::string kSubmit(protocol::kSubmitField);

// The domains the window program lists from the page for the name, in table order.
inline std::vector<std::string> ListedByTheWindow(const std::string& page,
                                                  const std::string& name) {
    return FreeDomainsOnPage(name, page);
}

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
