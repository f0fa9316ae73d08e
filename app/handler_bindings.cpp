#include "app/handler_bindings.h"

#include "app/main_window.h"

namespace vorquel {

void BindHandlers(MainWindow& window) {
    // The commands are bound here, one handler per control:
    //   按钮1 OnSearchClick, 按钮2 OnLoadDictionaryClick, 按钮3 OnSaveListClick,
    //   按钮4 OnExitClick, 选择框1 OnDictionaryModeClick,
    // each as window.OnClick("按钮1", OnSearchClick). None is written yet.
    (void)window;
}

}  // namespace vorquel
