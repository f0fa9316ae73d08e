/*
 * Keeps the registered WindowControls in one file-level pointer and forwards each free function to
 * it, checking the control name first. Registering replaces any earlier window, and registering
 * null unregisters it. With no window registered, setters do nothing and reads give fixed values:
 * empty Text or path, 0 for ticks and row counts, and -1 from InsertRow.
 */
#include "search/controls.h"

#include <algorithm>
#include <cassert>

namespace vorquel {
namespace {
WindowControls* g_window = nullptr;

const char* Known(const char* control) {
    // The assert vanishes when NDEBUG is defined, so release builds pass any name through to the
    // window unchecked.
    assert(IsControlName(control) && "unknown control name");
    return control;
}
}  // namespace

bool IsControlName(const char* name) {
    // Null is refused before a string_view is built from it; the search runs linearly over all 22
    // names.
    return name != nullptr && std::find(kControlNames.begin(), kControlNames.end(),
                                        std::string_view(name)) != kControlNames.end();
}

void SetWindowControls(WindowControls* window) {
    g_window = window;
}
WindowControls* CurrentWindowControls() {
    return g_window;
}

Text ReadContent(const char* control) {
    return g_window ? g_window->ReadContent(Known(control)) : Text();
}
int ReadTicked(const char* control) {
    return g_window ? g_window->ReadTicked(Known(control)) : 0;
}
void SetCaption(const char* control, const Text& caption) {
    if (g_window)
        g_window->SetCaption(Known(control), caption);
}
void SetDisabled(const char* control, int disabled) {
    if (g_window)
        g_window->SetDisabled(Known(control), disabled);
}
void SetBackgroundColour(const char* control, std::uint32_t rgb) {
    if (g_window)
        g_window->SetBackgroundColour(Known(control), rgb);
}
void RemoveAllRows(const char* list) {
    if (g_window)
        g_window->RemoveAllRows(Known(list));
}
int InsertRow(const char* list, int position) {
    // With no window the result is -1, not a row position.
    return g_window ? g_window->InsertRow(Known(list), position) : -1;
}
void SetCellText(const char* list, int row, int column, const Text& text) {
    if (g_window)
        g_window->SetCellText(Known(list), row, column, text);
}
int RowCount(const char* list) {
    return g_window ? g_window->RowCount(Known(list)) : 0;
}
Text CellText(const char* list, int row, int column) {
    return g_window ? g_window->CellText(Known(list), row, column) : Text();
}
void ShowDialog(const char* dialog) {
    if (g_window)
        g_window->ShowDialog(Known(dialog));
}
std::filesystem::path ChosenFileName(const char* dialog) {
    return g_window ? g_window->ChosenFileName(Known(dialog)) : std::filesystem::path();
}
void ShowMessage(const Text& message, int buttonStyle) {
    if (g_window)
        g_window->ShowMessage(message, buttonStyle);
}
void DestroyWindow() {
    if (g_window)
        g_window->DestroyWindow();
}

}  // namespace vorquel
