// The seven suffixes the check form can tick, in the order the page answers them.
#pragma once

#include <array>
#include <string_view>

namespace vorquel::checkd {

struct SuffixField {
    std::string_view key;     // form field name ("comcn")
    std::string_view suffix;  // suffix with its leading dot (".com.cn")
};

inline constexpr std::array<SuffixField, 7> kSuffixFields{{
    {"com", ".com"},
    {"net", ".net"},
    {"org", ".org"},
    {"cn", ".cn"},
    {"comcn", ".com.cn"},
    {"netcn", ".net.cn"},
    {"orgcn", ".org.cn"},
}};

}  // namespace vorquel::checkd
