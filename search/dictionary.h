// The dictionary source: switching between single and dictionary mode, and
// loading a dictionary file whose lines the next search run checks.
#pragma once

#include "runtime/text.h"

namespace vorquel {

void OnDictionaryModeClick();
void OnLoadDictionaryClick();

// How many names ReadLine gives for this content: lines end at "\r\n" or at a
// lone "\n", a blank line inside counts, a final line end adds no empty name.
int CountDictionaryNames(const Text& content);

// True while the dictionary that g_dictFile names still has a line to read.
bool DictionaryHasMoreNames();

}  // namespace vorquel
