// Reading a proxy list: which proxy serves HTTP requests.
#pragma once

#include "runtime/text.h"

namespace vorquel {

// The host:port of the proxy for HTTP in a proxy list, or empty text when none
// applies. Entries are separated by blanks, tabs or ";": "http=host:port"
// (scheme in any letter case) names the proxy for HTTP and wins; an entry
// without "=" names the proxy for every scheme; other schemes' entries are ignored.
Text HttpProxyOf(const Text& proxyList);

}  // namespace vorquel
