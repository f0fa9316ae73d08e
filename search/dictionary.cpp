#include "search/dictionary.h"

#include <algorithm>

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "search/dictionary_state.h"

namespace vorquel {
namespace {

constexpr const char* kModeBox = "选择框1";
constexpr const char* kNameBox = "编辑框2";
constexpr const char* kLoadButton = "按钮2";
constexpr const char* kDialog = "通用对话框1";
constexpr const char* kCountLabel = "标签3";
constexpr std::uint32_t kGrey = 0xC0C0C0;
constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace

void OnDictionaryModeClick() {
    if (ReadTicked(kModeBox) == 1) {
        SetDisabled(kNameBox, 1);
        SetDisabled(kLoadButton, 0);
        SetBackgroundColour(kNameBox, kGrey);
    } else if (ReadTicked(kModeBox) == 0) {
        SetDisabled(kNameBox, 0);
        SetDisabled(kLoadButton, 1);
        SetBackgroundColour(kNameBox, kWhite);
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
    ShowDialog(kDialog);
    Text fileName = ChosenFileName(kDialog);
    // The file an earlier load left open is released here rather than with the process.
    CloseFile(g_dictFile);
    g_dictFile = OpenFile(fileName, 1);
    Text content = ReadAllText(g_dictFile);
    g_dictCount = CountDictionaryNames(content);
    RewindFile(g_dictFile);
    SetCaption(kCountLabel, ConcatText({ToText(g_dictCount), Utf8ToGbk("个准备搜索")}));
}

}  // namespace vorquel
