#include "app/handler_bindings.h"

#include "app/main_window.h"
#include "app/window_commands.h"
#include "http/timed_request.h"
#include "search/dictionary.h"
#include "search/search_run.h"

namespace vorquel {

void BindHandlers(MainWindow& window) {
    window.OnClick("按钮1", OnSearchClick);
    window.OnClick("按钮2", OnLoadDictionaryClick);
    window.OnClick("按钮3", OnSaveListClick);
    window.OnClick("按钮4", OnExitClick);
    window.OnClick("选择框1", OnDictionaryModeClick);

    // A search may be waiting for an answer when the window goes: the window stops
    // taking the search's operations and the request in flight ends at once, so
    // the run unwinds and the program ends without waiting out the time limit.
    QObject::connect(&window, &MainWindow::closing, [&window] {
        if (CurrentWindowControls() == &window) {
            SetWindowControls(nullptr);
        }
        CancelTimedRequest();
    });
}

}  // namespace vorquel
