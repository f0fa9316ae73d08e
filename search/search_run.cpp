#include "search/search_run.h"

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "search/dictionary.h"
#include "search/dictionary_state.h"
#include "search/name_check.h"

namespace vorquel {
namespace {

bool g_searchRunning = false;

// The window unregisters itself when it closes; a run then stops at once.
bool WindowClosed() {
    return CurrentWindowControls() == nullptr;
}

// "已处理:3个", and " (未检测:5)" after it when domains went unchecked, so that
// a run cut short by rate limits does not pass for one that found little.
Text ProgressCaption(int done, int unchecked) {
    static const Text processed = Utf8ToGbk("已处理:");
    static const Text unit = Utf8ToGbk("个");
    static const Text uncheckedOpen = Utf8ToGbk(" (未检测:");
    Text caption = ConcatText({processed, ToText(done), unit});
    if (unchecked > 0) {
        caption = ConcatText({caption, uncheckedOpen, ToText(unchecked), ")"});
    }
    return caption;
}

void RunDictionaryMode(const Text& parameters) {
    const std::int32_t passes = g_dictCount;
    int n = 1;
    int unchecked = 0;
    for (std::int32_t i = 1; i <= passes; ++i) {
        // The file is the one g_dictFile names now: a load during the run supplies the rest.
        if (!DictionaryHasMoreNames()) {
            break;
        }
        Text name = ReadLine(g_dictFile);
        unchecked += CheckName(name, parameters);
        if (WindowClosed()) {
            return;
        }
        SetCaption(标签4, ProgressCaption(n, unchecked));
        ++n;
    }
}

}  // namespace

bool SearchRunning() {
    return g_searchRunning;
}

void OnSearchClick() {
    // A run waits inside its requests with the window live; a second click there
    // would share the request in flight, so it is ignored.
    if (g_searchRunning) {
        return;
    }
    g_searchRunning = true;
    RemoveAllRows(超级列表框1);
    SearchRoutine();
    g_searchRunning = false;
}

void SearchRoutine() {
    Text parameters = BuildTldParameters();
    if (ReadTicked(选择框1) == 1) {
        RunDictionaryMode(parameters);
    } else if (ReadTicked(选择框1) == 0) {
        // The caption stays as it was unless something went unchecked.
        const int unchecked = CheckName(ReadContent(编辑框2), parameters);
        if (unchecked > 0 && !WindowClosed()) {
            SetCaption(标签4, ProgressCaption(1, unchecked));
        }
    }
    CloseFile(g_dictFile);
}

}  // namespace vorquel
