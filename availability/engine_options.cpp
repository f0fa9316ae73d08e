/*
 * Names the default answer cache file inside the cache folder, or nothing when no folder is known.
 */
#include "availability/engine_options.h"

#include "availability/cache_folder.h"

namespace vorquel::availability {

std::string DefaultCacheFile() {
    const std::filesystem::path folder = DefaultCacheFolder();
    return folder.empty() ? std::string() : (folder / "answers.sqlite").string();
}

}  // namespace vorquel::availability
