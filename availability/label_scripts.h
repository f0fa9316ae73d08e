// Whether a label mixes writing systems. Registries' IDN tables refuse such
// labels (a Cyrillic а among Latin letters looks like a Latin a), so a name
// mixing them would be reported free though nobody can register it.
#pragma once

#include <string_view>

namespace vorquel::availability {

// True when the valid UTF-8 label holds letters of more than one script,
// except the combinations written together: Han with Hiragana and Katakana
// (Japanese), Han with Hangul (Korean). Characters of no script of their own
// (ASCII digits, '-', marks that take their letter's script, the long vowel
// mark ー) go with any script.
bool MixesScripts(std::string_view utf8Label);

}  // namespace vorquel::availability
