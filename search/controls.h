// The window operations the search and the commands perform, by control name.
//
// The window implements WindowControls and registers itself; the search code
// calls the free functions below, so it never depends on a widget toolkit.
// With no window registered every operation does nothing and reads give empty
// values.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include <string_view>

#include "runtime/text.h"

namespace vorquel {

// The names of the controls the program works on; each is the control's objectName.
inline constexpr char 按钮2[] = "按钮2";
inline constexpr char 标签3[] = "标签3";
inline constexpr char 标签4[] = "标签4";
inline constexpr char 选择框1[] = "选择框1";
inline constexpr char com选择框[] = "com选择框";
inline constexpr char net选择框[] = "net选择框";
inline constexpr char org选择框[] = "org选择框";
inline constexpr char cn选择框[] = "cn选择框";
inline constexpr char COMCN选择框[] = "COMCN选择框";
inline constexpr char netcn选择框[] = "netcn选择框";
inline constexpr char orgcn选择框[] = "orgcn选择框";
inline constexpr char 编辑框2[] = "编辑框2";
inline constexpr char 超级列表框1[] = "超级列表框1";
inline constexpr char 通用对话框1[] = "通用对话框1";

// Every control of the window, those above and the ones only the window itself touches.
inline constexpr std::array<std::string_view, 22> kControlNames{
    "按钮1",       "按钮2",       "按钮3",       "按钮4",       "标签1",       "标签2",
    "标签3",       "标签4",       "标签5",       "选择框1",     "com选择框",   "net选择框",
    "org选择框",   "cn选择框",    "COMCN选择框", "netcn选择框", "orgcn选择框", "编辑框2",
    "超级列表框1", "通用对话框1", "分组框1",     "分组框2",
};

// True when name is one of kControlNames. The operations below assert it in debug
// builds: a misspelt name is a fault in the program, not a silent no-op.
bool IsControlName(const char* name);

class WindowControls {
  public:
    virtual ~WindowControls() = default;
    virtual Text ReadContent(const char* control) = 0;
    virtual int ReadTicked(const char* control) = 0;
    virtual void SetCaption(const char* control, const Text& caption) = 0;
    virtual void SetDisabled(const char* control, int disabled) = 0;
    virtual void SetBackgroundColour(const char* control, std::uint32_t rgb) = 0;
    virtual void RemoveAllRows(const char* list) = 0;
    virtual int InsertRow(const char* list, int position) = 0;
    virtual void SetCellText(const char* list, int row, int column, const Text& text) = 0;
    virtual int RowCount(const char* list) = 0;
    virtual Text CellText(const char* list, int row, int column) = 0;
    virtual void ShowDialog(const char* dialog) = 0;
    // The file chosen in the dialog as the operating system names it; empty after a cancel.
    virtual std::filesystem::path ChosenFileName(const char* dialog) = 0;
    virtual void ShowMessage(const Text& message, int buttonStyle) = 0;
    virtual void DestroyWindow() = 0;
};

void SetWindowControls(WindowControls* window);
WindowControls* CurrentWindowControls();

Text ReadContent(const char* control);
int ReadTicked(const char* control);
void SetCaption(const char* control, const Text& caption);
void SetDisabled(const char* control, int disabled);
void SetBackgroundColour(const char* control, std::uint32_t rgb);
void RemoveAllRows(const char* list);
int InsertRow(const char* list, int position);
void SetCellText(const char* list, int row, int column, const Text& text);
int RowCount(const char* list);
Text CellText(const char* list, int row, int column);
void ShowDialog(const char* dialog);
std::filesystem::path ChosenFileName(const char* dialog);
void ShowMessage(const Text& message, int buttonStyle);
void DestroyWindow();

}  // namespace vorquel
