#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/gbk.h"

namespace vorquel {

namespace {

// One open file: a disk file read and written through its descriptor at our
// own position, or a byte string held in memory. A disk file keeps a window of
// its bytes cached so that reading line by line costs one system call per
// window rather than one per line.
class OpenedFile {
  public:
    explicit OpenedFile(int fd) : fd_(fd) {}
    OpenedFile() = default;  // memory file
    ~OpenedFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    std::mutex mutex;  // guards everything below

    void Rewind() { pos_ = 0; }

    Text ReadAll(int n) {
        Text out;
        if (n < 0) {
            n = std::numeric_limits<int>::max();
        }
        while (out.size() < static_cast<std::size_t>(n)) {
            std::string_view piece = Window();
            if (piece.empty()) {
                break;
            }
            piece = piece.substr(0, static_cast<std::size_t>(n) - out.size());
            out.append(piece);
            pos_ += piece.size();
        }
        return out;
    }

    Text ReadLine() {
        Text line;
        for (;;) {
            std::string_view piece = Window();
            if (piece.empty()) {
                break;  // end of file: whatever was gathered is the last line
            }
            std::size_t nl = piece.find('\n');
            if (nl == std::string_view::npos) {
                line.append(piece);
                pos_ += piece.size();
                continue;
            }
            line.append(piece.substr(0, nl));
            pos_ += nl + 1;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            break;
        }
        return line;
    }

    void Write(std::string_view bytes) {
        if (fd_ < 0) {
            if (pos_ > memory_.size()) {
                memory_.resize(pos_, '\0');
            }
            memory_.replace(pos_, std::min(bytes.size(), memory_.size() - pos_), bytes);
            pos_ += bytes.size();
            return;
        }
        cache_.clear();
        while (!bytes.empty()) {
            ssize_t w = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(pos_));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return;  // a read-only file or a full disk: the write does nothing more
            }
            bytes.remove_prefix(static_cast<std::size_t>(w));
            pos_ += static_cast<std::size_t>(w);
        }
    }

    bool AtEnd() { return Window().empty(); }

  private:
    static constexpr std::size_t kWindow = 64 * 1024;

    // The bytes from the position onward that are at hand without another
    // read; empty only at the end of the file.
    std::string_view Window() {
        if (fd_ < 0) {
            if (pos_ >= memory_.size()) {
                return {};
            }
            return std::string_view(memory_).substr(pos_);
        }
        if (pos_ < cacheStart_ || pos_ >= cacheStart_ + cache_.size()) {
            cache_.resize(kWindow);
            ssize_t r;
            do {
                r = ::pread(fd_, cache_.data(), kWindow, static_cast<off_t>(pos_));
            } while (r < 0 && errno == EINTR);
            cache_.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
            cacheStart_ = pos_;
        }
        return std::string_view(cache_).substr(pos_ - cacheStart_);
    }

    int fd_ = -1;
    std::size_t pos_ = 0;
    std::string memory_;
    std::string cache_;
    std::size_t cacheStart_ = 0;
};

// The table of open files. Numbers count up from 1 and are never handed out
// again, so a caller holding a closed number can never reach a newer file.
class FileTable {
  public:
    FileNumber Add(std::shared_ptr<OpenedFile> file) {
        std::lock_guard lock(mutex_);
        if (next_ == std::numeric_limits<FileNumber>::max()) {
            return 0;  // numbers used up; never wrap round to reuse one
        }
        FileNumber f = next_++;
        files_.emplace(f, std::move(file));
        return f;
    }

    // The open file under f, or null. The caller locks the file's own mutex,
    // so that a slow read of one file never holds up the others.
    std::shared_ptr<OpenedFile> Find(FileNumber f) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(f);
        return it == files_.end() ? nullptr : it->second;
    }

    void Remove(FileNumber f) {
        std::shared_ptr<OpenedFile> last;  // destroyed outside the lock
        std::lock_guard lock(mutex_);
        auto it = files_.find(f);
        if (it != files_.end()) {
            last = std::move(it->second);
            files_.erase(it);
        }
    }

  private:
    std::mutex mutex_;
    FileNumber next_ = 1;
    std::map<FileNumber, std::shared_ptr<OpenedFile>> files_;
};

FileTable& Table() {
    static FileTable table;
    return table;
}

// Runs op on the open file f under its lock; fallback when f is not open.
template <typename Op, typename R>
R WithFile(FileNumber f, R fallback, Op op) {
    std::shared_ptr<OpenedFile> file = Table().Find(f);
    if (!file) {
        return fallback;
    }
    std::lock_guard lock(file->mutex);
    return op(*file);
}

int OpenFlags(int mode) {
    switch (mode) {
        case 1:
            return O_RDONLY;  // an existing file, for reading
        case 2:
            return O_RDWR | O_CREAT | O_TRUNC;  // created or emptied, for writing and reading
        case 3:
            return O_RDWR;  // an existing file, for reading and writing, kept as it is
        case 4:
            return O_RDWR | O_CREAT;  // as 3, created when missing
        default:
            return -1;
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

// The file that path finally names, following symbolic links (a relative link
// from the link's own folder); a dangling link names the file it would make.
// False for a loop or a chain too long to follow.
bool FinalTarget(std::string path, std::string& target) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = std::move(path);
            return true;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) > link.size()) {
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        if (!link.empty() && link.front() == '/') {
            path = std::move(link);
        } else {
            std::size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
    }
    return false;
}

// A file the user made read-only (no write permission for anyone) is left as it
// is, even for root, who could write it anyway; so is one we may not write.
bool MayReplace(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

FileNumber OpenFile(const Text& name, int mode, int /*share: no locking between processes here*/) {
    if (name.empty()) {
        return 0;
    }
    return OpenFilePath(std::filesystem::path(GbkToUtf8(name)), mode);
}

FileNumber OpenFilePath(const std::filesystem::path& path, int mode) {
    int flags = OpenFlags(mode);
    if (path.empty() || flags < 0) {
        return 0;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    return Table().Add(std::make_shared<OpenedFile>(fd));
}

FileNumber OpenMemoryFile() {
    return Table().Add(std::make_shared<OpenedFile>());
}

void CloseFile(FileNumber f) {
    Table().Remove(f);
}

void RewindFile(FileNumber f) {
    WithFile(f, 0, [](OpenedFile& file) {
        file.Rewind();
        return 0;
    });
}

Text ReadAllText(FileNumber f, int n) {
    return WithFile(f, Text(), [n](OpenedFile& file) { return file.ReadAll(n); });
}

Text ReadLine(FileNumber f) {
    return WithFile(f, Text(), [](OpenedFile& file) { return file.ReadLine(); });
}

void WriteText(FileNumber f, const Text& t) {
    WithFile(f, 0, [&t](OpenedFile& file) {
        file.Write(t);
        return 0;
    });
}

bool AtFileEnd(FileNumber f, bool /*flag: one meaning only*/) {
    return WithFile(f, true, [](OpenedFile& file) { return file.AtEnd(); });
}

bool WriteWholeFile(const Text& name, const ByteBuffer& b) {
    if (name.empty()) {
        return false;
    }
    // A symbolic link is written through: the file it leads to is replaced and
    // the link stays a link.
    std::string path;
    if (!FinalTarget(GbkToUtf8(name), path)) {
        return false;
    }
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !MayReplace(path, old)) {
        return false;
    }
    // Write a sibling file and rename it over the target: the target is either
    // the old file or the complete new one, never a part.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    if (exists) {
        ::fchmod(fd, old.st_mode & 07777);  // a replaced file keeps its permissions
    }
    bool ok = WriteAll(fd, b.Bytes()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

}  // namespace vorquel
