/*
 * Decodes urlencoded check forms. ParseCheckForm splits the body into fields and decodes each name
 * and value with DecodeFormComponent. It keeps the first query value, marks which known suffix
 * fields appear, and then lists the ticked suffixes.
 */
#include "service/form.h"

#include <array>

#include "service/hex_digit.h"
#include "service/suffixes.h"

namespace vorquel::checkd {

std::optional<std::string> DecodeFormComponent(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // A '%' needs two more bytes after it: "%41" passes because i + 2 is 2 against a size
            // of 3, while "%4" fails.
            if (i + 2 >= encoded.size()) {
                return std::nullopt;
            }
            int hi = HexValue(encoded[i + 1]);
            int lo = HexValue(encoded[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            // For example, "a%2bb+c" decodes to "a+b c".
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

FormParse ParseCheckForm(std::string_view body) {
    FormParse result;
    bool haveQuery = false;
    std::array<bool, kSuffixFields.size()> ticked{};
    while (!body.empty()) {
        std::size_t amp = body.find('&');
        std::string_view field = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        // Empty fields, such as the one between the two '&' of "a&&b", are skipped.
        if (field.empty()) {
            continue;
        }
        std::size_t eq = field.find('=');
        // The key is decoded before it is compared, so an escaped key still matches, and a field
        // without '=' gets an empty value.
        auto key = DecodeFormComponent(field.substr(0, eq));
        auto value = DecodeFormComponent(eq == std::string_view::npos ? std::string_view()
                                                                      : field.substr(eq + 1));
        if (!key || !value) {
            result.error = FormError::BadEscape;
            return result;
        }
        if (*key == "query") {
            // Later query fields are still decoded, so a bad escape in them fails the parse, but
            // their values are dropped.
            if (!haveQuery) {
                result.form.name = std::move(*value);
                haveQuery = true;
            }
            continue;
        }
        for (std::size_t i = 0; i < kSuffixFields.size(); ++i) {
            if (*key == kSuffixFields[i].key) {
                ticked[i] = true;
            }
        }
    }
    if (!haveQuery) {
        result.error = FormError::MissingQuery;
        return result;
    }
    // Suffixes come out in table order whatever their order in the body, and a field given twice
    // yields one entry.
    for (std::size_t i = 0; i < kSuffixFields.size(); ++i) {
        if (ticked[i]) {
            result.form.suffixes.emplace_back(kSuffixFields[i].suffix);
        }
    }
    return result;
}

}  // namespace vorquel::checkd
