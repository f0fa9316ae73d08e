/*
 * Finds the default cache folder from the environment and creates a chain of folders with mode
 * 0700.
 */
#include "availability/cache_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorquel::availability {

std::filesystem::path DefaultCacheFolder() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && *xdg == '/') {
        return fs::path(xdg) / "vorquel";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return fs::path(home) / ".cache" / "vorquel";
    }
    return {};
}

bool MakePrivateFolders(const std::filesystem::path& folder, std::string* error) {
    std::filesystem::path sofar;
    // Each component is made in turn from the first down, and EEXIST is accepted, so existing
    // folders keep their modes. Example: /home/u/.cache/vorquel tries /, /home, /home/u and
    // onward.
    for (const std::filesystem::path& part : folder) {
        sofar /= part;
        if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create the folder " + sofar.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    // A last component that exists as a file passes mkdir with EEXIST; this check catches it and
    // reports ENOTDIR.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "cannot create the folder " + folder.string() + ": " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

}  // namespace vorquel::availability
