// The seven top-level domains the program knows, in their fixed order: the order
// of the form parameters and the order in which the answer page is searched.
#pragma once

#include <array>
#include <string_view>

#include "protocol/check_form.h"
#include "search/controls.h"

namespace vorquel {

struct TldRow {
    const char* checkBox;        // control name of the row's check box
    const char* caption;         // text beside the box
    std::string_view parameter;  // form parameter appended when the box is ticked
    std::string_view token;      // what follows the name in a free entry of the answer page
    std::string_view suffix;     // what follows the name in the result list
};

namespace detail {
constexpr TldRow MakeTldRow(const char* checkBox, const char* caption, std::size_t i) {
    const protocol::SuffixRow& row = protocol::kSuffixTable[i];
    return {checkBox, caption, row.parameter, row.token, row.suffix};
}
}  // namespace detail

inline constexpr std::array<TldRow, 7> TldTable{{
    detail::MakeTldRow(com选择框, "COM", 0),
    detail::MakeTldRow(net选择框, "NET", 1),
    detail::MakeTldRow(org选择框, "ORG", 2),
    detail::MakeTldRow(cn选择框, "CN", 3),
    detail::MakeTldRow(COMCN选择框, "COM.CN", 4),
    detail::MakeTldRow(netcn选择框, "NET.CN", 5),
    detail::MakeTldRow(orgcn选择框, "ORG.CN", 6),
}};
static_assert(TldTable.size() == protocol::kSuffixTable.size());

}  // namespace vorquel
