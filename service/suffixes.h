// The seven suffixes the check form can tick, in the order the page answers them.
#pragma once

#include <array>
#include <string_view>

#include "protocol/check_form.h"

namespace vorquel::checkd {

struct SuffixField {
    std::string_view key;     // form field name ("comcn")
    std::string_view suffix;  // suffix with its leading dot (".com.cn")
};

namespace detail {
constexpr std::array<SuffixField, protocol::kSuffixTable.size()> SuffixFieldsOfTheForm() {
    std::array<SuffixField, protocol::kSuffixTable.size()> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = {protocol::kSuffixTable[i].field, protocol::kSuffixTable[i].suffix};
    }
    return fields;
}
}  // namespace detail

inline constexpr std::array<SuffixField, protocol::kSuffixTable.size()> kSuffixFields =
    detail::SuffixFieldsOfTheForm();

}  // namespace vorquel::checkd
