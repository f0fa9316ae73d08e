// A network namespace of the process's own, for tests whose programs must not
// reach beyond the machine (a browser calls out by itself) or that need an
// address other than loopback: only "lo" exists in it, up, with the extra
// IPv4 addresses asked for.
#pragma once

#include <string>
#include <vector>

namespace vorquel::testing {

// Moves the calling process (call it before any thread starts: threads made
// later, and every child, inherit it) into a new network namespace with lo up
// and each address of extraIPv4 on lo. False with why when that is not
// permitted (not root, or a container that forbids it).
bool EnterPrivateNetwork(const std::vector<std::string>& extraIPv4, std::string* why);

}  // namespace vorquel::testing
