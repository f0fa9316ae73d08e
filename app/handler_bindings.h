// Binds the window's five click handlers to their controls.
#pragma once

namespace vorquel {

class MainWindow;

void BindHandlers(MainWindow& window);

}  // namespace vorquel
