// The secret a client off loopback must show: read from a file the user
// names, or made once and kept in the user's config folder (mode 0600).
#pragma once

#include <string>

namespace vorquel::checkd {

// ${XDG_CONFIG_HOME:-$HOME/.config}/vorquel/token; "" when neither is set.
std::string DefaultTokenFile();

// The token of file (its first line, blanks around it dropped; it must hold
// at least 16 characters). With file empty: DefaultTokenFile()'s token,
// made (32 random bytes in hex) and stored there first when there is none.
// *made tells whether it was made now. False with a message when the file
// cannot be read, written, or holds no usable token.
bool LoadToken(const std::string& file, std::string* token, bool* made, std::string* error);

}  // namespace vorquel::checkd
