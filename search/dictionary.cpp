#include "search/dictionary.h"

#include <algorithm>

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/controls.h"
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
    Text fileName = ChosenFileName(通用对话框1);
    // The file an earlier load left open is released here rather than with the process.
    CloseFile(g_dictFile);
    g_dictFile = OpenFile(fileName, 1);
    Text content = ReadAllText(g_dictFile);
    g_dictCount = CountDictionaryNames(content);
    RewindFile(g_dictFile);
    SetCaption(标签3, ConcatText({ToText(g_dictCount), Utf8ToGbk("个准备搜索")}));
}

}  // namespace vorquel
