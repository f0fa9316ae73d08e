// Which RDAP bootstrap file the engine uses, and keeping a fresh copy of
// IANA's (RFC 9224 asks clients to fetch it and keep it current).
//
// A file named by the user is used as it is and nothing is downloaded.
// Otherwise the copy in the cache folder is used, fetched again when it is
// missing, or at most once a day with a conditional GET (If-None-Match,
// If-Modified-Since). A download that fails or does not parse keeps the last
// good copy, and without one the bundled snapshot; the attempt is remembered,
// so that a failing source is neither asked nor reported again within the day.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "availability/rdap_bootstrap.h"

namespace vorquel::availability {

inline constexpr std::string_view kIanaRdapBootstrapUrl = "https://data.iana.org/rdap/dns.json";

struct BootstrapSource {
    std::string file;                        // --rdap-bootstrap FILE
    std::string url{kIanaRdapBootstrapUrl};  // --rdap-bootstrap-url URL
    std::filesystem::path cacheFolder;       // empty: no copy, no download
    std::filesystem::path bundled;           // empty: the bundled rdap-bootstrap.json
    std::chrono::seconds maxAge = std::chrono::hours(24);
    std::chrono::milliseconds downloadTimeout{8000};
};

struct BootstrapInUse {
    std::shared_ptr<const RdapBootstrap> bootstrap;  // null when nothing could be read
    std::string origin;   // "downloaded copy PATH", "bundled snapshot PATH", "file PATH", ...
    std::string trouble;  // a failed or broken download, to be logged; empty otherwise
    std::string error;    // why no bootstrap could be read at all
    bool downloaded = false;
};

BootstrapInUse LoadBootstrap(const BootstrapSource& source,
                             std::chrono::system_clock::time_point now);

// Where the copy of `url` is kept: rdap-dns.json for IANA's, a name of its
// own for any other source, so that a mirror's file never stands in for IANA's.
std::filesystem::path BootstrapCopyPath(const std::filesystem::path& cacheFolder,
                                        std::string_view url);

}  // namespace vorquel::availability
