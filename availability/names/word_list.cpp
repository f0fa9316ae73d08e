/*
 * Turns word files into lists of UTF-8 words for name patterns. ReadWordList and ReadWordFile both
 * feed a LineReader capped at a name's length into ReadWords, which sorts each entry into a kept
 * word, an overlong line or an unreadable line. PinyinSyllables reads the shipped syllable file
 * through ReadWordFile once and hands every caller the same shared, read-only list.
 */
#include "availability/names/word_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "runtime/data_files.h"
#include "runtime/gbk.h"
#include "runtime/line_reader.h"

namespace vorquel::availability {
namespace {

constexpr std::string_view kPinyinFile = "pinyin-syllables.txt";
// A word is part of a name, which holds at most 253 bytes; the rest of a
// longer line is passed over unread.
constexpr std::size_t kWordLimit = 253;

// Each entry is tried as UTF-8 before GBK, so a line valid in both stays as written. A line that
// is neither is counted rather than silently dropped.
WordList ReadWords(LineReader* lines) {
    WordList list;
    Line line;
    while (NextListEntry(lines, &line)) {
        const std::string& text = line.text;
        if (line.overLimit) {
            list.overlongLines += 1;
        } else if (IsUtf8Text(text)) {
            list.words.emplace_back(text);
        } else if (IsGbkText(text)) {
            list.words.push_back(GbkToUtf8(text));
        } else {
            list.unreadableLines += 1;
        }
    }
    return list;
}

}  // namespace

WordList ReadWordList(std::string_view content) {
    LineReader lines(content, kWordLimit);
    return ReadWords(&lines);
}

bool ReadWordFile(const std::string& path, WordList* list, std::string* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // A directory can open without error but holds no lines, so it is refused like a path that
    // cannot be opened.
    if (fd < 0 || fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        int why = fd < 0 ? errno : EISDIR;
        if (fd >= 0) {
            close(fd);
        }
        *error = "cannot read the word file " + path + ": " + std::strerror(why);
        return false;
    }
    LineReader lines(fd, kWordLimit);
    *list = ReadWords(&lines);
    close(fd);
    // Words read before a read error are already in *list, yet the call still reports failure.
    if (!lines.Error().empty()) {
        *error = "cannot read the word file " + path + ": " + lines.Error();
        return false;
    }
    return true;
}

std::shared_ptr<const std::vector<std::string>> PinyinSyllables(std::string* error) {
    static std::mutex mutex;
    static std::shared_ptr<const std::vector<std::string>> syllables;
    std::lock_guard lock(mutex);
    // A failed read leaves syllables empty, so a later call tries the file again instead of
    // keeping the failure.
    if (!syllables) {
        std::string path = FindDataFile(kPinyinFile).string();
        WordList list;
        if (!ReadWordFile(path, &list, error)) {
            return nullptr;
        }
        syllables = std::make_shared<const std::vector<std::string>>(std::move(list.words));
    }
    return syllables;
}

}  // namespace vorquel::availability
