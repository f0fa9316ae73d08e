/*
 * Joins column 0 of every row of 超级列表框1 into one text and writes it under a GBK-converted name;
 * exiting destroys the window.
 */
#include "app/window_commands.h"

#include "runtime/files.h"
#include "runtime/gbk.h"
#include "search/controls.h"

namespace vorquel {

void OnSaveListClick() {
    const int rows = RowCount(超级列表框1);
    Text list;
    for (int r = 0; r < rows; ++r) {
        list += CellText(超级列表框1, r, 0);
        list += "\r\n";
    }
    if (WriteWholeFile(Utf8ToGbk("列表文件.txt"), ToByteBuffer(list))) {
        ShowMessage(Utf8ToGbk("列表保存成功!"), 0);
    }
}

void OnExitClick() {
    DestroyWindow();
}

}  // namespace vorquel
