#include "cli/name_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace vorquel::cli {

// A list read a block at a time; each line is decoded on its own, as a list
// of one line.
class NameFeed::ListReader {
  public:
    ListReader(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
    ~ListReader() {
        if (fd_ > STDIN_FILENO) {
            close(fd_);
        }
    }

    bool Next(InputName* name, std::string* error) {
        for (;;) {
            if (!names_.empty()) {
                *name = std::move(names_.front());
                names_.pop_front();
                return true;
            }
            std::size_t nl = pending_.find('\n', start_);
            if (nl == std::string::npos && !ended_) {
                pending_.erase(0, start_);  // what is read stays one line long at most
                start_ = 0;
                if (!Fill(error)) {
                    return false;
                }
                continue;
            }
            std::size_t end = nl == std::string::npos ? pending_.size() : nl;
            if (start_ == end && nl == std::string::npos) {
                return false;  // the end of the list
            }
            for (InputName& read :
                 ReadNameList(std::string_view(pending_).substr(start_, end - start_))) {
                names_.push_back(std::move(read));
            }
            start_ = nl == std::string::npos ? pending_.size() : nl + 1;
        }
    }

  private:
    bool Fill(std::string* error) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *error = "cannot read " + shown_ + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                ended_ = true;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd_;
    std::string shown_;
    std::string pending_;
    std::size_t start_ = 0;  // where the next line begins in pending_
    std::deque<InputName> names_;
    bool ended_ = false;
};

NameFeed::NameFeed(std::vector<std::string> arguments, std::vector<std::string> lists,
                   std::vector<availability::NamePattern> patterns)
    : arguments_(std::move(arguments)), lists_(std::move(lists)), patterns_(std::move(patterns)) {}

NameFeed::~NameFeed() = default;

bool NameFeed::Open(std::string* error) {
    for (const std::string& list : lists_) {
        std::string shown = list == "-" ? "standard input" : list;
        int fd = list == "-" ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot read " + shown + ": " + std::strerror(errno);
            return false;
        }
        readers_.push_back(std::make_unique<ListReader>(fd, shown));
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            *error = "cannot read " + shown + ": " + std::strerror(EISDIR);
            return false;
        }
    }
    return true;
}

bool NameFeed::Next(InputName* name) {
    if (argument_ < arguments_.size()) {
        *name = ReadNameArgument(arguments_[argument_++]);
        return true;
    }
    while (list_ < readers_.size()) {
        if (readers_[list_]->Next(name, &error_)) {
            return true;
        }
        if (!error_.empty()) {
            return false;
        }
        readers_[list_++].reset();  // closes the file
    }
    while (pattern_ < patterns_.size()) {
        if (!generator_) {
            generator_ = std::make_unique<availability::NameGenerator>(patterns_[pattern_]);
        }
        if (const std::string* generated = generator_->Next()) {
            name->text = *generated;
            name->unreadable.clear();
            return true;
        }
        skippedBefore_ += generator_->Skipped();
        generator_.reset();
        ++pattern_;
    }
    return false;
}

std::uint64_t NameFeed::SkippedGenerated() const {
    return skippedBefore_ + (generator_ ? generator_->Skipped() : 0);
}

}  // namespace vorquel::cli
