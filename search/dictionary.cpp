#include "search/dictionary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "search/dictionary_names.h"
#include "search/dictionary_state.h"

namespace vorquel {
namespace {

constexpr std::uint32_t kGrey = 0xC0C0C0;
constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace

void OnDictionaryModeClick() {
    if (ReadTicked(选择框1) == 1) {
        SetDisabled(编辑框2, 1);
        SetDisabled(按钮2, 0);
        SetBackgroundColour(编辑框2, kGrey);
    } else if (ReadTicked(选择框1) == 0) {
        SetDisabled(编辑框2, 0);
        SetDisabled(按钮2, 1);
        SetBackgroundColour(编辑框2, kWhite);
    }
}

int CountDictionaryNames(const Text& content) {
    // Counted without cutting the content into pieces: a large dictionary is
    // held in memory once, not twice.
    auto lineEnds = std::count(content.begin(), content.end(), '\n');
    bool unterminatedLast = !content.empty() && content.back() != '\n';
    return static_cast<int>(lineEnds + (unterminatedLast ? 1 : 0));
}

bool DictionaryHasMoreNames() {
    return !AtFileEnd(g_dictFile, false);
}

void OnLoadDictionaryClick() {
    ShowDialog(通用对话框1);
    const std::filesystem::path path = ChosenFileName(通用对话框1);
    // The file an earlier load left open is released here rather than with the process.
    CloseFile(g_dictFile);
    g_dictFile = OpenFilePath(path, 1);
    const DictionaryNames names = ReadDictionaryNames(ReadAllText(g_dictFile));
    if (!names.contentAsIs) {
        // The search reads exactly the names counted, already in GBK.
        CloseFile(g_dictFile);
        g_dictFile = OpenMemoryFile();
        WriteText(g_dictFile, names.gbkLines);
    }
    g_dictCount = names.count;
    RewindFile(g_dictFile);
    const bool utf8 = names.encoding == DictionaryEncoding::Utf8;
    if (utf8 || names.skipped > 0) {
        std::string note = "vorquel: dictionary " + path.string() + " read as " +
                           (utf8 ? "UTF-8" : "GBK") + ": " + std::to_string(names.count) + " names";
        if (names.skipped > 0) {
            note += ", " + std::to_string(names.skipped) + " lines skipped" +
                    (utf8 ? " (not UTF-8, or a character GBK cannot hold)" : " (not GBK)");
        }
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    SetCaption(标签3, ConcatText({ToText(g_dictCount), Utf8ToGbk("个准备搜索")}));
}

}  // namespace vorquel
