/*
 * Moves the calling process into a fresh network namespace and sets up its loopback interface
 * through ioctl requests on a throwaway UDP socket. It reads lo's flags, marks it up and running,
 * then gives each extra IPv4 address its own alias interface. Every failing step closes the socket
 * and reports through why.
 */
#include "tests/support/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorquel::testing {
namespace {

// Builds the message from errno, so it must run before anything else can change errno. Always
// returns false, so callers can return its result directly.
bool Fail(std::string* why, const std::string& what) {
    *why = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool EnterPrivateNetwork(const std::vector<std::string>& extraIPv4, std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        return Fail(why, "cannot make a network namespace (unshare)");
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Fail(why, "socket");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        close(fd);
        return Fail(why, "cannot read lo's flags");
    }
    // Keeps lo's existing flags and only adds up and running; a new namespace's lo starts down,
    // which is why the flags are read first.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        close(fd);
        return Fail(why, "cannot bring lo up");
    }
    // Each extra address as an alias of lo (lo:1, lo:2, ...), a host route of
    // its own.
    for (std::size_t i = 0; i < extraIPv4.size(); ++i) {
        ifreq alias{};
        std::string name = "lo:" + std::to_string(i + 1);
        std::strncpy(alias.ifr_name, name.c_str(), IFNAMSIZ - 1);
        auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
        address->sin_family = AF_INET;
        // A parse failure sets no errno, so why is filled in by hand here rather than through
        // Fail.
        if (inet_pton(AF_INET, extraIPv4[i].c_str(), &address->sin_addr) != 1) {
            close(fd);
            *why = "not an IPv4 address: " + extraIPv4[i];
            return false;
        }
        if (ioctl(fd, SIOCSIFADDR, &alias) != 0) {
            close(fd);
            return Fail(why, "cannot add " + extraIPv4[i] + " to lo");
        }
    }
    close(fd);
    return true;
}

}  // namespace vorquel::testing
