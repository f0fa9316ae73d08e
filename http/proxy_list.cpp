/*
 * Picks the HTTP proxy from a proxy list in one left-to-right scan over entries split at blanks,
 * tabs and semicolons. An "http=" entry with a value returns at once; otherwise the first entry
 * without '=' is the answer, or empty text if there is none.
 */
#include "http/proxy_list.h"

#include <cctype>
#include <string_view>

namespace vorquel {
namespace {

bool IsHttpScheme(std::string_view scheme) {
    return scheme.size() == 4 && std::tolower(static_cast<unsigned char>(scheme[0])) == 'h' &&
           std::tolower(static_cast<unsigned char>(scheme[1])) == 't' &&
           std::tolower(static_cast<unsigned char>(scheme[2])) == 't' &&
           std::tolower(static_cast<unsigned char>(scheme[3])) == 'p';
}

}  // namespace

Text HttpProxyOf(const Text& proxyList) {
    Text anyScheme;
    std::size_t pos = 0;
    while (pos < proxyList.size()) {
        std::size_t end = proxyList.find_first_of(" ;\t", pos);
        if (end == Text::npos) {
            end = proxyList.size();
        }
        std::string_view entry(proxyList.data() + pos, end - pos);
        // Adjacent separators yield empty entries, which are skipped.
        pos = end + 1;
        if (entry.empty()) {
            continue;
        }
        std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            // Only the first scheme-less entry is kept; later ones cannot replace it.
            if (anyScheme.empty()) {
                anyScheme = Text(entry);
            }
        } else if (IsHttpScheme(entry.substr(0, eq)) && eq + 1 < entry.size()) {
            return Text(entry.substr(eq + 1));
        }
    }
    return anyScheme;
}

}  // namespace vorquel
