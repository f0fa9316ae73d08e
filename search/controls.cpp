#include "search/controls.h"

namespace vorquel {
namespace {
WindowControls* g_window = nullptr;
}

void SetWindowControls(WindowControls* window) {
    g_window = window;
}
WindowControls* CurrentWindowControls() {
    return g_window;
}

Text ReadContent(const char* control) {
    return g_window ? g_window->ReadContent(control) : Text();
}
int ReadTicked(const char* control) {
    return g_window ? g_window->ReadTicked(control) : 0;
}
void SetCaption(const char* control, const Text& caption) {
    if (g_window)
        g_window->SetCaption(control, caption);
}
void SetDisabled(const char* control, int disabled) {
    if (g_window)
        g_window->SetDisabled(control, disabled);
}
void SetBackgroundColour(const char* control, std::uint32_t rgb) {
    if (g_window)
        g_window->SetBackgroundColour(control, rgb);
}
void RemoveAllRows(const char* list) {
    if (g_window)
        g_window->RemoveAllRows(list);
}
int InsertRow(const char* list, int position) {
    return g_window ? g_window->InsertRow(list, position) : -1;
}
void SetCellText(const char* list, int row, int column, const Text& text) {
    if (g_window)
        g_window->SetCellText(list, row, column, text);
}
int RowCount(const char* list) {
    return g_window ? g_window->RowCount(list) : 0;
}
Text CellText(const char* list, int row, int column) {
    return g_window ? g_window->CellText(list, row, column) : Text();
}
void ShowDialog(const char* dialog) {
    if (g_window)
        g_window->ShowDialog(dialog);
}
std::filesystem::path ChosenFileName(const char* dialog) {
    return g_window ? g_window->ChosenFileName(dialog) : std::filesystem::path();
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
