// Reading a check page: which of the table's domains it reports free for a name.
#pragma once

#include <vector>

#include "runtime/text.h"

namespace vorquel {

// The domains (name + suffix) the page reports free, in table order. Nothing
// without the availability marker or without the taken-list heading. Otherwise a
// row counts when its token (name + suffix + "=>", letter case significant)
// starts an entry before the heading: the match begins on a character of its
// own and the character before it cannot belong to a domain. All seven rows
// are looked for, ticked or not.
std::vector<Text> FreeDomainsOnPage(const Text& name, const Text& page);

// How many domains the page reports it did not check: the entries after the
// taken-list heading that end in the not-decided wording (with or without a
// few words in brackets on why) or the invalid-name wording. Taken entries do
// not count. -1 for a page without the heading: it reports nothing at all.
int UncheckedDomainsOnPage(const Text& page);

}  // namespace vorquel
