/*
 * Keeps cookies in a process-wide map from lower-cased host to that host's cookies in the order
 * first set, with one mutex guarding every access. SetNetCookie and NetCookieData find the host in
 * a URL through CookieHostOf, while CookieLineFor takes a bare host and lowers it itself, so both
 * reach the same key. Within a host, setting an existing name overwrites its data, so each name
 * appears at most once.
 */
#include "http/cookie_store.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel {
namespace {

struct StoredCookie {
    Text name;
    Text data;
};

// Requests run on worker threads, the window's code on the main thread.
std::mutex g_cookieMutex;
// Keys come only from CookieHostOf or Lowered, so "Example.COM" and "example.com" share one entry.
std::map<std::string, std::vector<StoredCookie>> g_cookies;  // by lower-case host

std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The host of "http://host[:port][/...]", lower case; an IPv6 address
// ("http://[::1]:81") without its brackets.
std::string CookieHostOf(const Text& url) {
    std::string_view rest(url);
    if (rest.size() >= 7 && Lowered(rest.substr(0, 7)) == "http://") {
        rest.remove_prefix(7);
    }
    // "[::1]:81" yields "::1"; a '[' without a closing ']' falls through to the plain split below.
    if (!rest.empty() && rest.front() == '[' && rest.find(']') != std::string_view::npos) {
        return Lowered(rest.substr(1, rest.find(']') - 1));
    }
    // With no ':' or '/', find_first_of gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of(":/"));
    return Lowered(rest);
}

}  // namespace

void SetNetCookie(const Text& url, const Text& name, const Text& data) {
    std::string host = CookieHostOf(url);
    if (host.empty()) {
        return;
    }
    std::lock_guard lock(g_cookieMutex);
    // operator[] creates the host's empty list on first use.
    std::vector<StoredCookie>& cookies = g_cookies[host];
    for (StoredCookie& cookie : cookies) {
        if (cookie.name == name) {
            cookie.data = data;
            return;
        }
    }
    cookies.push_back({name, data});
}

Text NetCookieData(const Text& url, const Text& name) {
    std::lock_guard lock(g_cookieMutex);
    // An empty host is never stored, so a URL without one finds nothing.
    auto it = g_cookies.find(CookieHostOf(url));
    if (it != g_cookies.end()) {
        for (const StoredCookie& cookie : it->second) {
            if (cookie.name == name) {
                return cookie.data;
            }
        }
    }
    return Text();
}

void ClearNetCookies() {
    std::lock_guard lock(g_cookieMutex);
    g_cookies.clear();
}

Text CookieLineFor(const Text& host) {
    std::lock_guard lock(g_cookieMutex);
    auto it = g_cookies.find(Lowered(host));
    if (it == g_cookies.end()) {
        return {};
    }
    Text line;
    for (const StoredCookie& cookie : it->second) {
        std::string_view value(cookie.data);
        // Attributes are dropped: data "abc ; Path=/" sends "abc".
        value = Trimmed(value.substr(0, value.find(';')));
        if (!line.empty()) {
            line += "; ";
        }
        // A cookie without a name goes out as its bare value.
        if (!cookie.name.empty()) {
            line += cookie.name;
            line += '=';
        }
        line += value;
    }
    return line;
}

}  // namespace vorquel
