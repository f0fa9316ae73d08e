/*
 * Checks, and creates when missing, the file a cache is to be kept in before anything opens it.
 * PrepareCacheFile works out the file's folder, using the working folder when the path has none,
 * and can first create that folder through MakePrivateFolders. It then accepts an existing regular
 * file and refuses any other kind of entry, naming the kind it found. A missing file is created
 * empty with owner-only permissions.
 */
#include "availability/cache_path.h"

#include "availability/cache_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vorquel::availability {
namespace {

// Appended to every refusal except the missing-folder one, which gives its own advice.
constexpr const char* kWhatToDo = "; give --cache with a file, or --no-cache to keep no cache file";

// Only called for modes that failed S_ISREG; the final return covers any kind not listed.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file";
}

}  // namespace

bool PrepareCacheFile(const std::string& path, bool createFolder, std::string* error) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "cache.db" has an empty parent; "." makes the later folder check look at
    // the working folder.
    if (folder.empty()) {
        folder = ".";
    }
    if (createFolder && !MakePrivateFolders(folder, error)) {
        *error = "no folder for the cache file " + path + " (" + *error + ")" + kWhatToDo;
        return false;
    }
    struct stat info {};
    // stat follows symbolic links, so a link that leads to a regular file is accepted as it
    // stands.
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            return true;
        }
        *error = "the cache file " + path + " is " + KindOf(info.st_mode) + ", not a regular file" +
                 kWhatToDo;
        return false;
    }
    // Only a missing entry goes on to be created; any other stat failure stops here with the
    // system's message.
    if (errno != ENOENT) {
        *error = "cannot use the cache file " + path + ": " + std::strerror(errno) + kWhatToDo;
        return false;
    }
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
        *error = "the folder of the cache file " + path +
                 " does not exist; create it, or give --cache with another file, or --no-cache";
        return false;
    }
    // O_EXCL and O_NOFOLLOW: never a file somebody else put in our way.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int why = errno;
        // EEXIST under O_EXCL means something appeared at the path after the stat; a regular file
        // there is used, while anything else, such as a dangling link that stat reported as
        // missing, is refused.
        if (why == EEXIST && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return true;  // another run created it just now
        }
        *error = "cannot create the cache file " + path + ": " +
                 (why == EEXIST ? std::string("a symbolic link leads nowhere")
                                : std::string(std::strerror(why))) +
                 kWhatToDo;
        return false;
    }
    // Only the file's existence and mode matter here, so the descriptor is not kept.
    close(fd);
    return true;
}

}  // namespace vorquel::availability
