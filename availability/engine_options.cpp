#include "availability/engine_options.h"

#include <cstdlib>
#include <filesystem>

namespace vorquel::availability {

std::string DefaultCacheFile() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".cache";
    } else {
        return {};
    }
    return (base / "vorquel" / "answers.sqlite").string();
}

}  // namespace vorquel::availability
