// A word list read as a stream: one name at a time, in bounded memory however
// long the list or its lines, each line decoded on its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cli/name_input.h"
#include "runtime/line_reader.h"

namespace vorquel::cli {

class NameListReader {
  public:
    using Complaint = std::function<void(const std::string&)>;

    // Reads fd (it stays the caller's). shownName names the list in messages
    // ("words.txt", "standard input"); complain receives each line that
    // cannot be a name, once, with its line number.
    NameListReader(int fd, std::string shownName, Complaint complain);
    // The same over a list held in memory, which must outlive the reader.
    NameListReader(std::string_view text, std::string shownName, Complaint complain);

    // The next name, false at the end of the list or when reading failed.
    // Blanks around a name are dropped; blank lines and lines starting with
    // '#' are passed over. A line that is valid UTF-8 is UTF-8 (a byte order
    // mark at the start of the list is dropped), else GBK when it is valid
    // GBK, else it is skipped and counted: one stray line in another encoding
    // never changes how the other lines read. A line holding more than a
    // domain name can (253 bytes) is said so and skipped without being stored.
    // The name comes mapped as it will be checked (see MapNameText).
    bool Next(InputName* name);

    // Empty unless reading failed; then "cannot read NAME: why".
    std::string Error() const;

    // Lines that held no name that can be checked: neither UTF-8 nor GBK, or
    // too long.
    std::size_t SkippedLines() const { return skippedText_ + tooLong_; }

    // Empty unless the list mixes encodings or lines were skipped as neither;
    // else one sentence naming the list with the count of each, e.g.
    // "words.txt: 120 lines UTF-8, 1 line GBK, 2 lines skipped (neither UTF-8 nor GBK)".
    std::string EncodingSummary() const;

  private:
    LineReader lines_;
    std::string shownName_;
    Complaint complain_;
    std::size_t utf8_ = 0;          // names read as UTF-8, plain ASCII ones included
    std::size_t utf8NonAscii_ = 0;  // of those, names that are not plain ASCII
    std::size_t gbk_ = 0;
    std::size_t skippedText_ = 0;
    std::size_t tooLong_ = 0;
};

}  // namespace vorquel::cli
