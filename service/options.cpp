/*
 * CheckdOptionTable builds one table whose callbacks store straight into the Options it is given,
 * so ParseOptions and UsageText each build their own: one to read argv, the other around a
 * throwaway Options only for its help text. Listen addresses go through ParseListenAddress, which
 * splits at the last colon and accepts a bracketed IPv6 address, an IPv4 address or a name-like
 * host.
 */
#include "service/options.h"

#include <arpa/inet.h>

#include <string_view>
#include <vector>

#include "availability/engine_arguments.h"
#include "runtime/data_files.h"
#include "runtime/whole_number.h"
#include "service/cidr.h"

namespace vorquel::checkd {
namespace {

// A host name's letters, digits, hyphens and dots, at least one letter or
// hyphen (so that it cannot be taken for a mistyped IPv4 address).
bool LooksLikeHostName(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.front() == '-') {
        return false;
    }
    bool notOnlyDigits = false;
    for (char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.') {
            return false;
        }
        notOnlyDigits = notOnlyDigits || letter || c == '-';
    }
    return notOnlyDigits;
}

bool IsAddress(int family, const std::string& host) {
    // in6_addr is large enough for the result of either family, so one buffer serves both the IPv4
    // and the IPv6 check.
    in6_addr ignored{};
    return inet_pton(family, host.c_str(), &ignored) == 1;
}

}  // namespace

std::string DefaultRegistryPath() {
    return FindDataFile("sample-registry.txt").string();
}

bool ParseListenAddress(const std::string& text, std::string* host, std::uint16_t* port) {
    // The last colon splits off the port, so "[::1]:80" keeps "[::1]" as host; a colon at 0 would
    // leave an empty host.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string h = text.substr(0, colon);
    long value = 0;
    // The port text must be a whole number from 0 to 65535.
    if (!ParseWholeNumber(std::string_view(text).substr(colon + 1), 0, 65535, &value)) {
        return false;
    }
    // colon > 0 guarantees h is not empty, so front() is valid here.
    if (h.front() == '[') {
        // At least "[x]": a shorter host or an unclosed bracket is refused before the brackets are
        // stripped.
        if (h.size() < 3 || h.back() != ']') {
            return false;
        }
        h = h.substr(1, h.size() - 2);
        if (!IsAddress(AF_INET6, h)) {
            return false;
        }
    } else if (!IsAddress(AF_INET, h) && !LooksLikeHostName(h)) {
        return false;  // also an IPv6 address without brackets
    }
    *host = h;
    *port = static_cast<std::uint16_t>(value);
    // *host and *port are written only after every check passes, so a failed parse leaves their
    // earlier values.
    return true;
}

OptionTable CheckdOptionTable(Options* options) {
    OptionTable table;
    // DefaultRegistryPath is called on every build of the table, because the note's text names the
    // bundled file.
    table.AddNote(
        "Usage: vorquel-checkd [OPTIONS]\n"
        "Serves a search page (GET /) and a JSON API (POST /api/check), and answers\n"
        "domain check forms (POST /whois/mcheck.net) with GBK HTML pages,\n"
        "deciding each domain by asking its registry (DNS, RDAP, WHOIS), or from a\n"
        "sample registry file with --offline (the bundled one is " +
        DefaultRegistryPath() + ").\n");
    table.AddHeading("The service:");
    table.AddValue("--listen", "HOST:PORT",
                   "address to listen on (default 127.0.0.1:8043; port 0 picks a free port, "
                   "[ADDR]:PORT for IPv6)",
                   [options](std::string_view value, std::string* why) {
                       // The callback stores through the captured Options pointer, so the table
                       // must not outlive *options.
                       if (!ParseListenAddress(std::string(value), &options->listenHost,
                                               &options->listenPort)) {
                           *why =
                               "expected HOST:PORT (an address or host name, port 0 to 65535), "
                               "got '" +
                               std::string(value) + "'";
                           return false;
                       }
                       return true;
                   });
    // count passes 1 and max to AddNumber with the field, and its setter narrows the parsed long
    // to the unsigned field.
    auto count = [&](std::string_view name, std::string_view valueName, std::string_view help,
                     long max, unsigned* target) {
        table.AddNumber(name, valueName, help, 1, max,
                        [target](long n) { *target = static_cast<unsigned>(n); });
    };
    // Upper bounds: 65535 connections, one day of idle time, and one hour for each request phase.
    count("--max-connections", "N", "connections served at once (default 256)", 65535,
          &options->maxConnections);
    count("--idle-timeout", "SEC", "close a connection silent this long (default 30)", 86400,
          &options->idleTimeoutSeconds);
    count("--request-timeout", "SEC",
          "close a connection whose request headers take longer than this to arrive, or then "
          "its body (default 5)",
          3600, &options->requestTimeoutSeconds);
    table.AddFile("--token-file", "FILE",
                  "the token clients off loopback must show, when listening on another address "
                  "(default: made once and kept in ${XDG_CONFIG_HOME:-~/.config}/vorquel/token)",
                  [options](std::string_view file) { options->tokenFile = file; });
    table.AddValue("--form-clients", "CIDR[,CIDR...]",
                   "networks whose clients may post the window's form when listening on another "
                   "address (default none)",
                   [options](std::string_view list, std::string* why) {
                       // The list is parsed here only to check it; the text is what gets stored,
                       // and main parses it again.
                       std::vector<Cidr> networks;
                       if (!ParseCidrList(list, &networks, why)) {
                           return false;
                       }
                       options->formClients = list;
                       return true;
                   });
    count("--client-budget", "N",
          "names each client may check through the web page and the JSON API in a minute "
          "(default 10000)",
          1'000'000, &options->clientNamesPerMinute);
    table.AddSwitch("-h, --help", "show this text", [options] { options->help = true; });
    // The engine's options join the same table, so one pass reads both sets and one usage text
    // lists them.
    availability::AddEngineOptions(&table, &options->engine);
    table.AddNote(
        "\n"
        "Prints 'listening on HOST:PORT' once serving, one log line per request on\n"
        "stderr (and one per decided domain), and stops on SIGTERM or SIGINT: forms\n"
        "waiting then get what is decided, the rest marked unchecked. Exit code 2 on\n"
        "bad arguments or an unusable registry or cache file.\n");
    return table;
}

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    return ParseArguments(CheckdOptionTable(options), argc, argv, nullptr, error);
}

std::string UsageText() {
    // The throwaway Options only gives the table somewhere to point; only its usage text is kept.
    Options ignored;
    return CheckdOptionTable(&ignored).Usage();
}

}  // namespace vorquel::checkd
