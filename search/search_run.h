// The search run that "搜 索" starts: the typed name, or every dictionary line.
#pragma once

namespace vorquel {

void OnSearchClick();
void SearchRoutine();

// True while a run is in progress (a nested click on "搜 索" is then ignored).
bool SearchRunning();

}  // namespace vorquel
