// Taking a URL apart: an optional "http://" (any letter case), the host, an
// optional ":" and port, and an optional path from the first "/" to the end.
#pragma once

#include "runtime/text.h"

namespace vorquel {

Text UrlHost(const Text& url);
int UrlPort(const Text& url);  // 80 when the URL names none
Text UrlPath(const Text& url);  // "/" when the URL has none
Text CleanHostText(const Text& host);

}  // namespace vorquel
