/*
 * Hands out the run's names one at a time from three sources in turn: the arguments, then the
 * lists, then the patterns. Open must run before Next, since Next reads only the readers Open
 * creates. When a list runs out, its skipped-line count and encoding summary are taken, and then
 * its reader is released at once, closing its file. A pattern's generator is built only when that
 * pattern is reached and is dropped when spent, with its skipped count added to skippedBefore_.
 */
#include "cli/name_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorquel::cli {

// One open list; the file is closed with it (standard input stays open).
class NameFeed::ListReader {
  public:
    ListReader(int fd, std::string shown, NameListReader::Complaint complain)
        : fd_(fd), reader_(fd, std::move(shown), std::move(complain)) {}
    ~ListReader() {
        // Only a descriptor above standard input's is closed, so a "-" list leaves standard input
        // open.
        if (fd_ > STDIN_FILENO) {
            close(fd_);
        }
    }
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    NameListReader& Reader() { return reader_; }

  private:
    int fd_;
    NameListReader reader_;
};

NameFeed::NameFeed(std::vector<std::string> arguments, std::vector<std::string> lists,
                   std::vector<availability::NamePattern> patterns,
                   NameListReader::Complaint complain)
    : arguments_(std::move(arguments)),
      lists_(std::move(lists)),
      patterns_(std::move(patterns)),
      complain_(std::move(complain)) {}

NameFeed::~NameFeed() = default;

bool NameFeed::Open(std::string* error) {
    for (const std::string& list : lists_) {
        std::string shown = list == "-" ? "standard input" : list;
        int fd = list == "-" ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = "cannot read " + shown + ": " + std::strerror(errno);
            return false;
        }
        // The reader is stored before the directory check, so a directory's descriptor is already
        // owned and gets closed when Open fails.
        readers_.push_back(std::make_unique<ListReader>(fd, shown, complain_));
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
        NameListReader& list = readers_[list_]->Reader();
        if (list.Next(name)) {
            return true;
        }
        // A list that ended with a read error stops the whole feed: later lists and patterns are
        // not read.
        error_ = list.Error();
        if (!error_.empty()) {
            return false;
        }
        skippedLines_ += list.SkippedLines();
        if (std::string summary = list.EncodingSummary(); !summary.empty() && complain_) {
            complain_(summary);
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
            name->line = 0;
            return true;
        }
        skippedBefore_ += generator_->Skipped();
        generator_.reset();
        ++pattern_;
    }
    return false;
}

std::uint64_t NameFeed::SkippedGenerated() const {
    // Adds the count of the pattern now being walked, so the total is right in the middle of a
    // pattern.
    return skippedBefore_ + (generator_ ? generator_->Skipped() : 0);
}

}  // namespace vorquel::cli
