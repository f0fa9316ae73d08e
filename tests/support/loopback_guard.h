// Keeps the programs a test starts off the real registries' DNS and RDAP
// services: a live run whose arguments name neither the layer's switch
// (--no-dns, --no-rdap) nor a server for it (--dns-server, --rdap-server) gets
// the switch, so only a layer a test pointed at its own loopback server (or,
// for RDAP, at a bootstrap file of its own) asks.
// WHOIS has no such default: a live test names a loopback --whois-server for
// each suffix it ticks.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::testing {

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
    }
    if (!given({"--no-dns", "--dns-server"})) {
        args.insert(args.begin(), "--no-dns");
    }
    return args;
}

}  // namespace vorquel::testing
