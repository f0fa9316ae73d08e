#include "availability/names/word_list.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "runtime/data_files.h"
#include "runtime/gbk.h"

namespace vorquel::availability {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kPinyinFile = "pinyin-syllables.txt";

std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

WordList ReadWordList(std::string_view content) {
    if (content.starts_with(kByteOrderMark)) {
        content.remove_prefix(kByteOrderMark.size());
    }
    WordList list;
    while (!content.empty()) {
        std::size_t nl = content.find('\n');
        std::string_view line = TrimBlanks(content.substr(0, nl));
        content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (IsUtf8Text(line)) {
            list.words.emplace_back(line);
        } else if (IsGbkText(line)) {
            list.words.push_back(GbkToUtf8(line));
        } else {
            list.unreadableLines += 1;
        }
    }
    return list;
}

bool ReadWordFile(const std::string& path, WordList* list, std::string* error) {
    std::error_code ignored;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ignored)) {
        *error = "cannot read the word file " + path;
        return false;
    }
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        *error = "cannot read the word file " + path;
        return false;
    }
    *list = ReadWordList(content);
    return true;
}

std::shared_ptr<const std::vector<std::string>> PinyinSyllables(std::string* error) {
    static std::mutex mutex;
    static std::shared_ptr<const std::vector<std::string>> syllables;
    std::lock_guard lock(mutex);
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
