// Keeps the programs a test starts off the real registries' DNS and RDAP
// services, and off IANA's RDAP bootstrap file: a live run whose arguments
// name neither the layer's switch (--no-dns, --no-rdap) nor a server for it
// (--dns-server, --rdap-server) gets the switch, so only a layer a test
// pointed at its own loopback server (or, for RDAP, at a bootstrap file of
// its own) asks; a run with RDAP on that names no bootstrap (--rdap-bootstrap,
// --rdap-bootstrap-url) gets the bundled snapshot as its file, so nothing is
// downloaded.
// WHOIS has no such default for the table's suffixes: a live test names a
// loopback --whois-server for each suffix it ticks; IANA's referral for the
// other top-level domains is switched off unless the test names its own
// (--whois-referral).
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::testing {

// The bundled RDAP bootstrap snapshot as the build lays it out.
inline std::string BundledRdapBootstrap() {
    const char* bin = std::getenv("VORQUEL_BIN_DIR");
    return std::string(bin != nullptr ? bin : "bin") + "/../share/vorquel/rdap-bootstrap.json";
}

inline std::vector<std::string> WithoutUnnamedLayers(std::vector<std::string> args) {
    auto given = [&](std::initializer_list<std::string_view> options) {
        for (const std::string& arg : args) {
            for (std::string_view option : options) {
                if (std::string_view(arg).starts_with(option)) {
                    return true;
                }
            }
        }
        return false;
    };
    if (given({"--offline", "--registry"})) {
        return args;  // nobody is asked
    }
    // In front, so that a test's last option still takes (or lacks) its value.
    if (!given({"--no-rdap", "--rdap-server", "--rdap-bootstrap"})) {
        args.insert(args.begin(), "--no-rdap");
    } else if (!given({"--no-rdap", "--rdap-bootstrap"})) {
        args.insert(args.begin(), {"--rdap-bootstrap", BundledRdapBootstrap()});
    }
    if (!given({"--no-whois-referral", "--whois-referral"})) {
        args.insert(args.begin(), "--no-whois-referral");
    }
    if (!given({"--no-dns", "--dns-server"})) {
        args.insert(args.begin(), "--no-dns");
    }
    return args;
}

}  // namespace vorquel::testing
