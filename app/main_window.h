// The program's only window: every control at its fixed place, and the control
// operations that the search code performs by control name.
#pragma once

#include <QWidget>

#include <functional>

#include "search/controls.h"

class QFont;

namespace vorquel {

inline constexpr int kWindowLeft = 50;
inline constexpr int kWindowTop = 50;
// The outer size, frame included where a window manager draws one.
inline constexpr int kWindowWidth = 447;
inline constexpr int kWindowHeight = 379;

// The font every caption is measured for: CJK characters 12 pixels wide and
// Latin characters half that, so the captions fit the fixed control sizes.
QFont WindowFont();

// Sets the style and font of the application for the window and its dialogs.
// Safe to call more than once.
void ApplyWindowAppearance();

class MainWindow : public QWidget, public WindowControls {
    Q_OBJECT

  public:
    // Creates every control in its start state and registers the window as the
    // one the search code works on. The window deletes itself when closed.
    MainWindow();
    ~MainWindow() override;

    // Runs action on each click of the named button or check box.
    void OnClick(const char* control, std::function<void()> action);

    Text ReadContent(const char* control) override;
    int ReadTicked(const char* control) override;
    void SetCaption(const char* control, const Text& caption) override;
    void SetDisabled(const char* control, int disabled) override;
    // rgb is 0xRRGGBB.
    void SetBackgroundColour(const char* control, std::uint32_t rgb) override;
    void RemoveAllRows(const char* list) override;
    // A position past the last row appends; a negative one inserts nothing and gives -1.
    int InsertRow(const char* list, int position) override;
    void SetCellText(const char* list, int row, int column, const Text& text) override;
    int RowCount(const char* list) override;
    Text CellText(const char* list, int row, int column) override;
    void ShowDialog(const char* dialog) override;
    // The full path chosen in the last ShowDialog; empty after a cancel.
    std::filesystem::path ChosenFileName(const char* dialog) override;
    void ShowMessage(const Text& message, int buttonStyle) override;
    void DestroyWindow() override;

  signals:
    // Emitted once, when the window is about to go: by DestroyWindow, by the
    // frame's close button or by deletion.
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    template <typename T>
    T* Find(const char* control) const;
    void FitOuterSizeToFrame();
    void EmitClosingOnce();

    std::filesystem::path chosenFile_;
    bool closingEmitted_ = false;
};

// The main window with its click handlers bound, not yet shown.
MainWindow* CreateMainWindow();

}  // namespace vorquel
