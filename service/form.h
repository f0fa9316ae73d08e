// Reading the check form: an application/x-www-form-urlencoded body with the
// name in `query` and one field per ticked suffix.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::checkd {

// One component of a urlencoded body: '+' is a space, %XX (either hex case) is
// the byte XX, every other byte (raw GBK included) stands for itself. A '%' not
// followed by two hex digits makes the component unreadable: nullopt.
std::optional<std::string> DecodeFormComponent(std::string_view encoded);

struct CheckForm {
    std::string name;                   // the `query` value, decoded, GBK bytes
    std::vector<std::string> suffixes;  // ticked suffixes, each once, in kSuffixFields order
};

enum class FormError { None, BadEscape, MissingQuery };

struct FormParse {
    FormError error = FormError::None;
    CheckForm form;  // meaningful only when error is None
};

// Fields are separated by '&', name from value by the first '='. The first
// `query` field counts (an empty value is a valid, empty name); a suffix is
// ticked by its field name whatever the value; `Submit` and unknown fields are
// ignored. A bad escape anywhere in the body is an error, as is a body
// without `query`.
FormParse ParseCheckForm(std::string_view body);

}  // namespace vorquel::checkd
