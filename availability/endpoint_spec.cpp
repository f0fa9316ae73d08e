/*
 * Checks per-suffix endpoint options. ParseEndpointSpec splits at the first '=', takes the host
 * from brackets or from before the last ':', and range-checks the port. CheckUrlSpec splits the
 * same way and leaves the URL to ParseFetchTarget and MayFetch. On failure both write the reason
 * into *why and leave *out untouched.
 */
#include "availability/endpoint_spec.h"

#include "availability/fetch_target.h"
#include "runtime/whole_number.h"

namespace vorquel::availability {

bool ParseEndpointSpec(std::string_view spec, EndpointSpec* out, std::string* why) {
    // The first '=' ends the suffix, so the suffix never contains one. An empty suffix is rejected
    // here, while an empty host is caught further down.
    std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *why = "expected SUFFIX=HOST[:PORT], got '" + std::string(spec) + "'";
        return false;
    }
    std::string_view address = spec.substr(eq + 1);
    std::string_view host = address;
    std::string_view port;
    if (address.starts_with('[')) {
        std::size_t close = address.find(']');
        if (close == std::string_view::npos) {
            *why = "unclosed [ in '" + std::string(address) + "'";
            return false;
        }
        // "[2001:db8::1]:4343" gives the host "2001:db8::1" and the port "4343"; "[::1]" alone
        // gives no port.
        host = address.substr(1, close - 1);
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                *why = "expected :PORT after ] in '" + std::string(address) + "'";
                return false;
            }
            port = rest.substr(1);
            if (port.empty()) {
                *why = "bad port in '" + std::string(spec) + "'";
                return false;
            }
        }
    } else if (std::size_t colon = address.rfind(':'); colon != std::string_view::npos) {
        // "whois.example:43" splits into the host "whois.example" and the port "43".
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (port.empty()) {
            *why = "bad port in '" + std::string(spec) + "'";
            return false;
        }
    }
    // value stays 0 when no port was given, which the header reads as "not given".
    long value = 0;
    if (host.empty()) {
        *why = "no host in '" + std::string(spec) + "'";
        return false;
    }
    if (!port.empty() && !ParseWholeNumber(port, 1, 65535, &value)) {
        *why = "bad port in '" + std::string(spec) + "'";
        return false;
    }
    // *out is written only after every check has passed.
    out->suffix = std::string(spec.substr(0, eq));
    out->host = std::string(host);
    out->port = static_cast<std::uint16_t>(value);
    return true;
}

bool CheckUrlSpec(std::string_view spec, std::string* why) {
    std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *why = "expected SUFFIX=URL, got '" + std::string(spec) + "'";
        return false;
    }
    std::string_view url = spec.substr(eq + 1);
    const std::optional<FetchTarget> target = ParseFetchTarget(url);
    if (!target) {
        *why = "expected an https:// URL, got '" + std::string(url) + "'";
        return false;
    }
    // A URL that parses is still refused unless MayFetch allows its scheme and host.
    if (!MayFetch(*target)) {
        *why = "plain http only to a loopback address, not '" + std::string(url) + "'";
        return false;
    }
    return true;
}

}  // namespace vorquel::availability
