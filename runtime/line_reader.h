// Reads text a line at a time without ever holding more than a fixed number
// of bytes of one line, so input without line ends (/dev/zero, a huge
// one-line file) costs bounded memory however long it runs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vorquel {

struct Line {
    // The line without its end; only its first `limit` bytes when it is longer.
    std::string text;
    std::size_t number = 0;  // counting from 1
    // Longer than the limit: text holds its start and the rest of the line is
    // passed over, never stored.
    bool overLimit = false;
};

// Lines end at LF, at CRLF and at a CR alone (files saved with old Mac line
// ends), so no line end is ever part of a line.
class LineReader {
  public:
    static constexpr std::size_t kDefaultChunk = 64 * 1024;

    // Reads fd, which stays open and owned by the caller, `chunk` bytes at a time.
    LineReader(int fd, std::size_t limit, std::size_t chunk = kDefaultChunk);
    // Reads text held in memory; it must outlive the reader.
    LineReader(std::string_view text, std::size_t limit);

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; false at the end of the input or when reading failed.
    // An over-limit line comes back as soon as the limit is reached.
    bool Next(Line* line);

    // Empty unless reading failed; then why, in the system's words.
    const std::string& Error() const { return error_; }

  private:
    bool Fill();

    int fd_ = -1;
    std::size_t limit_;
    std::size_t chunkSize_ = 0;
    std::unique_ptr<char[]> chunk_;
    const char* data_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t number_ = 0;
    bool skipping_ = false;  // passing over the rest of an over-limit line
    bool afterCr_ = false;   // the last line ended at a CR: an LF next belongs to it
    std::string error_;
};

// The next entry of a list of names or words: a line without the blanks
// around it (and without a byte order mark at the start of the list); blank
// lines and lines starting with '#' are passed over. An over-limit line comes
// with overLimit set (and only its start in text), unless it is a comment.
// False at the end, or when reading failed (Error()).
bool NextListEntry(LineReader* lines, Line* entry);

// A line's content without the blanks around it (spaces, tabs, CR, LF, VT,
// FF), as lists, word files, arguments and WHOIS answers are read.
std::string_view TrimBlanks(std::string_view text);

}  // namespace vorquel
