// Fuzzes the URL parts: any byte string is a URL. Besides the sanitizers, it
// checks what the request worker relies on.
#include <cstdint>
#include <cstdlib>

#include "http/url_parts.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorquel;
    const Text url(reinterpret_cast<const char*>(data), size);

    const Text host = UrlHost(url);
    const int port = UrlPort(url);
    const Text path = UrlPath(url);
    (void)port;

    // The host never holds the path, and holds a colon only as an IPv6 address
    // the URL wrote in brackets (never the port); cleaning it again changes nothing.
    Check(FindText(host, "/") == -1);
    Check(FindText(host, ":") == -1 || (FindText(url, "[") > 0 && FindText(url, "]") > 0));
    Check(CleanHostText(host) == host);
    // A non-empty host is found again in the URL, as the path search needs.
    Check(host.empty() || FindText(url, host, 1, true) > 0);
    // The path begins with "/" and is either "/" or the tail of the URL.
    Check(!path.empty() && path[0] == '/');
    Check(path == "/" || RightText(url, TextLength(path)) == path);
    return 0;
}
