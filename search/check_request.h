// The form body the window posts for one name.
#pragma once

#include "runtime/text.h"

namespace vorquel {

// The form body for a name: its bytes percent-encoded as a browser encodes a GBK
// form field, so that no name can add or alter a field.
Text CheckRequestBody(const Text& name, const Text& parameters);

// A form value encoded byte by byte: letters, digits and "-._*" stay, a space
// becomes '+', every other byte becomes %XX.
Text EncodeFormValue(const Text& value);

}  // namespace vorquel
