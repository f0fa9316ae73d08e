// The names of one run, one at a time, in the order given: the arguments,
// then each list (-f FILE, standard input), then each pattern (--gen). Lists
// are read and patterns walked only as far as names are taken, so a list of
// any length, or an endless pipe, runs in bounded memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "availability/names/name_pattern.h"
#include "cli/name_input.h"
#include "cli/name_list_reader.h"

namespace vorquel::cli {

class NameFeed {
  public:
    // "-" among the lists is standard input. complain receives each list line
    // that cannot be a name and, at the end of a list that mixes encodings or
    // skipped lines, a sentence saying so (see NameListReader).
    NameFeed(std::vector<std::string> arguments, std::vector<std::string> lists,
             std::vector<availability::NamePattern> patterns,
             NameListReader::Complaint complain = {});
    ~NameFeed();
    NameFeed(const NameFeed&) = delete;
    NameFeed& operator=(const NameFeed&) = delete;

    // Opens every list before the first name is read, so a missing file is
    // told before any check; false and why.
    bool Open(std::string* error);

    // The next name; false at the end, or when a list cannot be read (Error()
    // then says why).
    bool Next(InputName* name);
    const std::string& Error() const { return error_; }

    // Names the patterns spelled that are no valid label, skipped so far.
    std::uint64_t SkippedGenerated() const;
    // List lines that held no name to check (neither UTF-8 nor GBK, too
    // long), skipped so far.
    std::uint64_t SkippedListLines() const { return skippedLines_; }

  private:
    class ListReader;
    std::vector<std::string> arguments_;
    std::vector<std::string> lists_;
    std::vector<availability::NamePattern> patterns_;
    NameListReader::Complaint complain_;
    std::vector<std::unique_ptr<ListReader>> readers_;
    std::size_t argument_ = 0;
    std::size_t list_ = 0;
    std::size_t pattern_ = 0;
    std::unique_ptr<availability::NameGenerator> generator_;
    std::uint64_t skippedBefore_ = 0;  // by the patterns already walked
    std::uint64_t skippedLines_ = 0;
    std::string error_;
};

}  // namespace vorquel::cli
