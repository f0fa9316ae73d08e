/*
 * Builds the posted form body. The name is encoded byte by byte, so a '&' or '=' in it becomes %26
 * or %3D and cannot end or add a field, while parameters are appended as given.
 */
#include "search/check_request.h"

#include "protocol/check_form.h"

namespace vorquel {
namespace {

bool KeptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '*';
}

}  // namespace

Text EncodeFormValue(const Text& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text encoded;
    encoded.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (KeptAsIs(c)) {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            // Writes the high nibble, then the low nibble, in upper-case hex; for example, byte
            // 0xB0 gives "%B0".
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

Text CheckRequestBody(const Text& name, const Text& parameters) {
    return ConcatText(
        {protocol::kQueryField, "=", EncodeFormValue(name), protocol::kSubmitField, parameters});
}

}  // namespace vorquel
