#include "http/url_parts.h"

#include <cmath>
#include <limits>

namespace vorquel {

namespace {

const Text kScheme = "http://";

bool HasScheme(const Text& url) {
    return CompareText(LeftText(url, 7), kScheme, false) == 0;
}

// The stretch between the optional "http://" and the first "/" after it,
// port included ("srv:88").
Text HostPart(const Text& url) {
    if (HasScheme(url)) {
        int p = FindText(url, "/", 8);
        if (p > 0) {
            return MidText(url, 8, p - 8);
        }
        return ReplaceText(url, 1, 7);
    }
    int p = FindText(url, "/", 1);
    if (p > 0) {
        return LeftText(url, p - 1);
    }
    return url;
}

// An IPv6 address is written in brackets ("[::1]:8043"), since its own colons
// would read as a port. For a host part that begins with "[" and has a "]",
// the address is what stands between them and the port text follows "]:".
struct BracketedHost {
    bool present = false;
    Text address;
    Text portText;  // "80" when no ":" follows the "]"
};

BracketedHost ReadBrackets(const Text& hostPart) {
    BracketedHost bracketed;
    int close = FindText(hostPart, "]", 1);
    if (LeftText(hostPart, 1) != "[" || close <= 0) {
        return bracketed;
    }
    bracketed.present = true;
    bracketed.address = MidText(hostPart, 2, close - 2);
    bracketed.portText = MidText(hostPart, close + 1, 1) == ":"
                             ? RightText(hostPart, TextLength(hostPart) - close - 1)
                             : Text("80");
    return bracketed;
}

// ASCII blanks and control bytes (0x00-0x20, 0x7F). None of them can be the
// trail byte of a GBK character, so trimming never splits one.
bool IsBlankOrControl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

}  // namespace

Text CleanHostText(const Text& host) {
    std::size_t first = 0;
    std::size_t last = host.size();
    while (first < last && IsBlankOrControl(host[first])) {
        ++first;
    }
    while (last > first && IsBlankOrControl(host[last - 1])) {
        --last;
    }
    return host.substr(first, last - first);
}

Text UrlHostForm(const Text& host) {
    return FindText(host, ":", 1) > 0 ? ConcatText({"[", host, "]"}) : host;
}

Text UrlHost(const Text& url) {
    Text host = HostPart(url);
    if (BracketedHost bracketed = ReadBrackets(host); bracketed.present) {
        return CleanHostText(bracketed.address);
    }
    int c = FindText(host, ":", 1);
    if (c > 0) {
        host = LeftText(host, c - 1);
    }
    return CleanHostText(host);
}

int UrlPort(const Text& url) {
    Text host = HostPart(url);
    int c = FindText(host, ":", 1);
    Text portText = c > 0 ? RightText(host, TextLength(host) - c) : Text("80");
    if (BracketedHost bracketed = ReadBrackets(host); bracketed.present) {
        portText = bracketed.portText;
    }
    double port = std::trunc(ToNumber(portText));
    // Truncation toward zero; a number outside the 32-bit range saturates.
    if (std::isnan(port)) {
        return 0;
    }
    if (port >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (port <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(port);
}

Text UrlPath(const Text& url) {
    const Text host = UrlHost(url);
    // The host is located by searching for its text (so "http://t/x" finds "t"
    // inside the scheme and gives "//t/x"). An empty host, as in "http:///x",
    // has no text to search for: the path search then starts where the host
    // part begins, which gives "/x".
    int a = FindText(url, host, 1, true);
    if (a <= 0) {
        a = HasScheme(url) ? 8 : 1;
    }
    int b = FindText(url, "/", a);
    if (b > 0) {
        return RightText(url, TextLength(url) - b + 1);
    }
    return "/";
}

}  // namespace vorquel
