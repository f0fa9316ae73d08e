// The seven top-level domains the program knows, in their fixed order: the order
// of the form parameters and the order in which the answer page is searched.
#pragma once

#include <array>

#include "search/controls.h"

namespace vorquel {

struct TldRow {
    const char* checkBox;   // control name of the row's check box
    const char* caption;    // text beside the box
    const char* parameter;  // form parameter appended when the box is ticked
    const char* token;      // what follows the name in a free entry of the answer page
    const char* suffix;     // what follows the name in the result list
};

inline constexpr std::array<TldRow, 7> TldTable{{
    {com选择框, "COM", "&com=.com", ".com=>", ".com"},
    {net选择框, "NET", "&net=.net", ".net=>", ".net"},
    {org选择框, "ORG", "&org=.org", ".org=>", ".org"},
    {cn选择框, "CN", "&cn=.cn", ".cn=>", ".cn"},
    {COMCN选择框, "COM.CN", "&comcn=.com.cn", ".com.cn=>", ".com.cn"},
    {netcn选择框, "NET.CN", "&netcn=.net.cn", ".net.cn=>", ".net.cn"},
    {orgcn选择框, "ORG.CN", "&orgcn=.org.cn", ".org.cn=>", ".org.cn"},
}};

}  // namespace vorquel
