#include "service/options.h"

#include <string_view>
#include <vector>

#include "runtime/data_files.h"
#include "service/cidr.h"

namespace vorquel::checkd {

std::string DefaultRegistryPath() {
    return FindDataFile("sample-registry.txt").string();
}

bool ParseListenAddress(const std::string& text, std::string* host, std::uint16_t* port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    std::string h = text.substr(0, colon);
    std::string p = text.substr(colon + 1);
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']') {
            return false;
        }
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        return false;  // an IPv6 address needs brackets
    }
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long value = std::stoul(p);
    if (value > 65535) {
        return false;
    }
    *host = h;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

namespace {

// A whole number from 1 to max, nothing else.
bool ParseCount(const std::string& text, unsigned max, unsigned* value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long v = std::stoul(text);
    if (v < 1 || v > max) {
        return false;
    }
    *value = static_cast<unsigned>(v);
    return true;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        // The value of an option that takes one: inline, or the next argument.
        auto takeValue = [&]() {
            if (inlineValue) {
                return true;
            }
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() {
            if (inlineValue) {
                *error = name + " takes no value";
                return false;
            }
            return true;
        };

        if (name == "--help" || name == "-h") {
            if (!noValue()) {
                return false;
            }
            options->help = true;
        } else if (name == "--listen") {
            if (!takeValue()) {
                return false;
            }
            if (!ParseListenAddress(value, &options->listenHost, &options->listenPort)) {
                *error = "--listen wants HOST:PORT (port 0 to 65535), not '" + value + "'";
                return false;
            }
        } else if (name == "--max-connections") {
            if (!takeValue()) {
                return false;
            }
            if (!ParseCount(value, 65535, &options->maxConnections)) {
                *error = "--max-connections wants a number from 1 to 65535, not '" + value + "'";
                return false;
            }
        } else if (name == "--idle-timeout") {
            if (!takeValue()) {
                return false;
            }
            if (!ParseCount(value, 86400, &options->idleTimeoutSeconds)) {
                *error = "--idle-timeout wants seconds from 1 to 86400, not '" + value + "'";
                return false;
            }
        } else if (name == "--request-timeout") {
            if (!takeValue()) {
                return false;
            }
            if (!ParseCount(value, 3600, &options->requestTimeoutSeconds)) {
                *error = "--request-timeout wants seconds from 1 to 3600, not '" + value + "'";
                return false;
            }
        } else if (name == "--token-file") {
            if (!takeValue()) {
                return false;
            }
            if (value.empty()) {
                *error = "--token-file wants a file name";
                return false;
            }
            options->tokenFile = value;
        } else if (name == "--form-clients") {
            if (!takeValue()) {
                return false;
            }
            std::vector<Cidr> networks;
            std::string why;
            if (!ParseCidrList(value, &networks, &why)) {
                *error = "--form-clients: " + why;
                return false;
            }
            options->formClients = value;
        } else if (name == "--client-budget") {
            if (!takeValue()) {
                return false;
            }
            if (!ParseCount(value, 1'000'000, &options->clientNamesPerMinute)) {
                *error =
                    "--client-budget wants names a minute from 1 to 1000000, not '" + value + "'";
                return false;
            }
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

std::string UsageText() {
    return "Usage: vorquel-checkd [OPTIONS]\n"
           "Serves a search page (GET /) and a JSON API (POST /api/check), and answers\n"
           "domain check forms (POST /whois/mcheck.net) with GBK HTML pages,\n"
           "deciding each domain by asking its registry (DNS, RDAP, WHOIS), or from a\n"
           "sample registry file with --offline (the bundled one is " +
           DefaultRegistryPath() +
           ").\n"
           "\n"
           "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8043;\n"
           "                       port 0 picks a free port, [ADDR]:PORT for IPv6)\n"
           "  --max-connections N  connections served at once (default 256)\n"
           "  --idle-timeout SEC   close a connection silent this long (default 30)\n"
           "  --request-timeout SEC  close a connection whose request headers take longer\n"
           "                       than this to arrive, or then its body (default 5)\n"
           "  --token-file FILE    the token clients off loopback must show, when listening\n"
           "                       on another address (default: made once and kept in\n"
           "                       ${XDG_CONFIG_HOME:-~/.config}/vorquel/token)\n"
           "  --form-clients CIDR[,CIDR...]  networks whose clients may post the window's\n"
           "                       form when listening on another address (default none)\n"
           "  --client-budget N    names each client may check through the web page and\n"
           "                       the JSON API in a minute (default 10000)\n"
           "  --help               show this text\n"
           "\n"
           "Prints 'listening on HOST:PORT' once serving, one log line per request on\n"
           "stderr (and one per decided domain), and stops on SIGTERM or SIGINT: forms\n"
           "waiting then get what is decided, the rest marked unchecked. Exit code 2 on\n"
           "bad arguments or an unusable registry or cache file.\n";
}

}  // namespace vorquel::checkd
