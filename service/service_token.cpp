/*
 * Finds the service's access token: it reads the token from a named file, or from the default file
 * under the user's config folder. When no file is named and the default does not exist yet, it
 * makes 64 hex digits from the kernel's random source and stores them in a new file of mode 0600.
 * LoadToken drives the rest: DefaultTokenFile gives the path, ReadFirstLine plus a check of length
 * and characters accepts a stored token, and MakeRandomToken and Store make a new one. Each
 * failure comes back as false with a message naming the path.
 */
#include "service/service_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vorquel::checkd {
namespace {

// A token read from a file is refused when shorter than this; a made one has 64 characters.
constexpr std::size_t kMinTokenLength = 16;
constexpr std::size_t kRandomBytes = 32;

// The file's first line without blanks around it; false when unreadable.
bool ReadFirstLine(const std::string& path, std::string* line, std::string* error) {
    // One read of at most 4096 bytes follows, and only the first line within it is used; errno is
    // saved before close can change it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    int readError = errno;
    close(fd);
    if (n < 0) {
        *error = "cannot read " + path + ": " + std::strerror(readError);
        return false;
    }
    std::string text(buffer, static_cast<std::size_t>(n));
    // find gives npos when there is no newline, and substr(0, npos) then keeps the whole text.
    text = text.substr(0, text.find('\n'));
    // Spaces, tabs and a carriage return are dropped from both ends, so a file with CRLF endings
    // reads the same; an all-blank line gives "" through the npos check below.
    std::size_t first = text.find_first_not_of(" \t\r");
    std::size_t last = text.find_last_not_of(" \t\r");
    *line = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    return true;
}

// Gets all 32 bytes from getrandom, looping because it may return fewer than asked or be
// interrupted (EINTR is retried); 0 or any other error ends it. Each byte becomes two lowercase
// hex digits, high half first, so 0xa7 gives "a7" and the token has 64 characters.
bool MakeRandomToken(std::string* token, std::string* error) {
    unsigned char bytes[kRandomBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = std::string("cannot make a token: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    token->clear();
    for (unsigned char b : bytes) {
        token->push_back(kHex[b >> 4]);
        token->push_back(kHex[b & 15]);
    }
    return true;
}

bool Store(const std::string& path, const std::string& token, std::string* error) {
    std::error_code ec;
    // An error making the folders is not reported here; the open below then fails and its errno is
    // given.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Made with mode 0600 from the start, never readable by others even briefly.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail when the file already exists, so a token already there is never
    // overwritten.
    if (fd < 0) {
        *error = "cannot store the token in " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line = token + "\n";
    // A short write counts as failure and close is checked as well; on any failure the partial
    // file is removed, so a later call makes a fresh token rather than refusing a broken one.
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    int writeError = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        *error = "cannot store the token in " + path + ": " + std::strerror(writeError);
        unlink(path.c_str());
    }
    return ok;
}

}  // namespace

std::string DefaultTokenFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; an empty or relative value falls back to
    // HOME.
    if (config != nullptr && *config == '/') {
        return std::string(config) + "/vorquel/token";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/.config/vorquel/token";
    }
    return {};
}

bool LoadToken(const std::string& file, std::string* token, bool* made, std::string* error) {
    *made = false;
    std::string path = file.empty() ? DefaultTokenFile() : file;
    if (path.empty()) {
        *error = "no place for the token: set HOME or XDG_CONFIG_HOME, or give --token-file";
        return false;
    }
    // A named file is always read, so a missing one is an error; the default file is read only
    // when it exists and is otherwise made.
    if (!file.empty() || access(path.c_str(), F_OK) == 0) {
        if (!ReadFirstLine(path, token, error)) {
            return false;
        }
        // Rejected: fewer than 16 characters, or any space, tab, semicolon, comma, double quote or
        // backslash.
        if (token->size() < kMinTokenLength ||
            token->find_first_of(" \t;,\"\\") != std::string::npos) {
            *error = path +
                     " holds no usable token (one line of at least 16 characters, "
                     "no blanks, quotes, commas or semicolons)";
            return false;
        }
        return true;
    }
    if (!MakeRandomToken(token, error) || !Store(path, *token, error)) {
        return false;
    }
    *made = true;
    return true;
}

}  // namespace vorquel::checkd
