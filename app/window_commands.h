// The two commands that stand apart from searching: saving the list and exiting.
#pragma once

namespace vorquel {

// Writes the result list to "列表文件.txt" in the current folder, one row per
// line ending in "\r\n", top row first; confirms only a successful write.
void OnSaveListClick();

// Closes the window, which ends the program.
void OnExitClick();

}  // namespace vorquel
