/*
 * Splits input from a descriptor or from memory into lines, holding one chunk of input and at most
 * limit bytes of the current line. Next scans the chunk for a line end and refills it through
 * Fill. skipping_ and afterCr_ carry state across chunks and calls, so a CRLF split between two
 * reads, or the tail of an over-limit line, is still handled. NextListEntry and TrimBlanks read
 * lists on top of Next.
 */
#include "runtime/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorquel {
namespace {

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

// chunkSize_ is raised to at least 1, and it is set before chunk_ allocates with it because it is
// declared first.
LineReader::LineReader(int fd, std::size_t limit, std::size_t chunk)
    : fd_(fd),
      limit_(limit),
      chunkSize_(std::max<std::size_t>(chunk, 1)),
      chunk_(new char[chunkSize_]),
      data_(chunk_.get()) {}

// fd_ stays -1, so Fill always fails and the input ends when begin_ reaches the text's size.
LineReader::LineReader(std::string_view text, std::size_t limit)
    : limit_(limit), data_(text.data()), end_(text.size()) {}

// False at end of file, after a read error (kept in error_, which also blocks every later Fill)
// and always for a text reader.
bool LineReader::Fill() {
    if (fd_ < 0 || !error_.empty()) {
        return false;
    }
    for (;;) {
        ssize_t n = read(fd_, chunk_.get(), chunkSize_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        return n > 0;
    }
}

bool LineReader::Next(Line* line) {
    line->text.clear();
    line->overLimit = false;
    bool started = false;  // some byte of this line, or its end, has been seen
    for (;;) {
        if (begin_ == end_ && !Fill()) {
            // A started line is returned without an end, but after a read error the partial line
            // is dropped.
            if (started && error_.empty()) {
                line->number = ++number_;  // the last line, with no end
                return true;
            }
            return false;
        }
        // An LF right after the CR that ended the last line is consumed here, even when it comes
        // in the next chunk.
        if (afterCr_) {
            afterCr_ = false;
            if (data_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        const char* from = data_ + begin_;
        const char* stop = std::find_if(from, data_ + end_, IsLineEnd);
        std::size_t length = static_cast<std::size_t>(stop - from);
        if (skipping_) {
            begin_ += length;
            if (begin_ < end_) {
                skipping_ = false;
                afterCr_ = data_[begin_] == '\r';
                ++begin_;
            }
            continue;
        }
        started = true;
        std::size_t room = limit_ - line->text.size();
        // For example, with limit 4, "abcdef\n" returns "abcd" with overLimit, and "ef\n" is
        // skipped on the next call; a line of exactly 4 bytes is not over.
        if (length > room) {
            line->text.append(from, room);
            begin_ += room;
            skipping_ = true;
            line->overLimit = true;
            line->number = ++number_;
            return true;
        }
        line->text.append(from, length);
        begin_ += length;
        if (begin_ < end_) {
            afterCr_ = data_[begin_] == '\r';
            ++begin_;
            line->number = ++number_;
            return true;
        }
    }
}

bool NextListEntry(LineReader* lines, Line* entry) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    while (lines->Next(entry)) {
        std::string_view text = entry->text;
        if (entry->number == 1 && text.starts_with(kByteOrderMark)) {
            text.remove_prefix(kByteOrderMark.size());
        }
        text = TrimBlanks(text);
        // A line of only blanks that ran over the limit is still returned, so the caller hears of
        // it.
        if ((text.empty() && !entry->overLimit) || text.starts_with('#')) {
            continue;
        }
        entry->text = std::string(text);
        return true;
    }
    return false;
}

std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace vorquel
