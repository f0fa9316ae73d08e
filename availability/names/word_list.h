// The word lists a name pattern draws from: a user's word file ({W:FILE})
// and the pinyin syllables shipped with the programs ({P}).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorquel::availability {

struct WordList {
    std::vector<std::string> words;   // UTF-8, in file order
    std::size_t unreadableLines = 0;  // neither UTF-8 nor GBK; left out
    std::size_t overlongLines = 0;    // longer than any domain name; left out
};

// A word file's lines, each decoded on its own: UTF-8 when the line is valid
// UTF-8, else GBK (a file whose editor mixed both still reads). A leading byte
// order mark is dropped; lines end at LF, CRLF or CR; blanks around a word,
// blank lines and lines starting with '#' are skipped. A line is read without
// keeping more of it than a word can use, so a file without line ends costs
// no more memory than its words.
WordList ReadWordList(std::string_view content);

// The same from a file; false and why when it cannot be read.
bool ReadWordFile(const std::string& path, WordList* list, std::string* error);

// The standard Mandarin syllables without tones (ü written v, as typed on a
// keyboard and in domain names), from the data file pinyin-syllables.txt;
// read once per process. Nothing, and why, when the file cannot be read.
std::shared_ptr<const std::vector<std::string>> PinyinSyllables(std::string* error);

}  // namespace vorquel::availability
