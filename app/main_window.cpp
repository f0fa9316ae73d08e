/*
 * Builds the program's single fixed-layout window from a table of control rows and carries out the
 * by-name control operations the search code calls. The constructor creates each row's widget from
 * back to front, colours the labels, chains the tab stops and registers the window as the current
 * controls. The destructor and closeEvent both go through EmitClosingOnce, so closing fires only
 * once. Text passes between GBK and QString on every read and write. The message box and the file
 * dialog first ask NextAnswers for a prepared answer and record what they would have shown instead
 * of blocking.
 */
#include "app/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QSvgRenderer>
#include <QTreeWidget>
#include <QWindow>

#include <iterator>

#include "app/handler_bindings.h"
#include "app/next_answers.h"
#include "runtime/gbk.h"

namespace vorquel {
namespace {

// Picks which widget MakeControl builds for a row.
enum class Kind { Label, Button, CheckBox, Edit, List, Group };

// The name is both the object name Find looks up and the key the search code passes. Positions are
// relative to the parent. A parent must come earlier in kControls, because the constructor finds
// it by name when the row is created.
struct ControlRow {
    const char* name;
    Kind kind;
    const char* caption;  // UTF-8
    int left, top, width, height;
    const char* parent;  // a group box, or null for the window itself
};

// From back to front: each control is created after the ones it lies in front of.
constexpr ControlRow kControls[] = {
    {"分组框2", Kind::Group, "请输入要搜索的域名", 272, 152, 144, 48, nullptr},
    {"分组框1", Kind::Group, "请选择要搜索的类型", 272, 7, 141, 136, nullptr},
    {"按钮1", Kind::Button, "搜 索", 271, 208, 66, 21, nullptr},
    {"com选择框", Kind::CheckBox, "COM", 287, 27, 40, 16, nullptr},
    {"编辑框2", Kind::Edit, "", 284, 170, 120, 20, nullptr},
    {"net选择框", Kind::CheckBox, "NET", 351, 27, 40, 16, nullptr},
    {"cn选择框", Kind::CheckBox, "CN", 351, 50, 32, 16, nullptr},
    {"COMCN选择框", Kind::CheckBox, "COM.CN", 287, 73, 56, 16, nullptr},
    {"org选择框", Kind::CheckBox, "ORG", 287, 50, 40, 16, nullptr},
    {"netcn选择框", Kind::CheckBox, "NET.CN", 350, 73, 56, 16, nullptr},
    {"orgcn选择框", Kind::CheckBox, "ORG.CN", 287, 96, 56, 16, nullptr},
    {"超级列表框1", Kind::List, "未注册域名", 12, 6, 236, 336, nullptr},
    {"按钮2", Kind::Button, "读入字典", 351, 208, 66, 21, nullptr},
    {"选择框1", Kind::CheckBox, "以字典方式搜索", 15, 111, 104, 16, "分组框1"},
    {"按钮3", Kind::Button, "保存列表", 272, 238, 66, 21, nullptr},
    {"按钮4", Kind::Button, "退 出", 351, 238, 66, 21, nullptr},
    {"标签1", Kind::Label, "每个域名的返回时间大约5-30秒", 261, 270, 174, 16, nullptr},
    {"标签2", Kind::Label, "共有:", 261, 292, 47, 16, nullptr},
    {"标签3", Kind::Label, "", 296, 293, 136, 16, nullptr},
    {"标签4", Kind::Label, "已处理:", 260, 309, 172, 16, nullptr},
    {"标签5", Kind::Label, "VER:1.0050810", 345, 331, 85, 16, nullptr},
};

// Tab stops, top to bottom as the user meets them; the name box takes the focus at start.
constexpr const char* kTabOrder[] = {
    "com选择框", "net选择框", "org选择框", "cn选择框", "COMCN选择框", "netcn选择框", "orgcn选择框",
    "选择框1",   "编辑框2",   "按钮1",     "按钮2",    "按钮3",       "按钮4",       "超级列表框1",
};

// The red labels; 标签1 and 标签5 are set to black separately in the constructor.
constexpr const char* kRedLabels[] = {"标签2", "标签3", "标签4"};
// Header stretching is turned off, so the only column keeps this width inside the 236-pixel list.
constexpr int kListColumnWidth = 200;

// The trailing (*.txt) is the pattern the dialog matches; the (*.TXT) before it is only part of
// the description.
const QString kDialogFilter = QStringLiteral("字典文件(*.TXT) (*.txt)");

// GBK bytes go to UTF-8 first, because QString reads UTF-8.
QString FromGbk(const Text& text) {
    return QString::fromStdString(GbkToUtf8(text));
}
Text ToGbk(const QString& text) {
    return Utf8ToGbk(text.toStdString());
}

// The new widget belongs to its Qt parent, so it is never deleted here. Every Kind case sets
// widget, so the lines after the switch always have a widget. An Edit row ignores its caption.
QWidget* MakeControl(const ControlRow& row, QWidget* parent) {
    const QString caption = QString::fromUtf8(row.caption);
    QWidget* widget = nullptr;
    switch (row.kind) {
        case Kind::Label: {
            auto* label = new QLabel(caption, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            widget = label;
            break;
        }
        case Kind::Button:
            widget = new QPushButton(caption, parent);
            break;
        case Kind::CheckBox:
            widget = new QCheckBox(caption, parent);
            break;
        case Kind::Edit:
            widget = new QLineEdit(parent);
            break;
        case Kind::Group:
            widget = new QGroupBox(caption, parent);
            break;
        case Kind::List: {
            auto* list = new QTreeWidget(parent);
            list->setColumnCount(1);
            // The row's caption, 未注册域名, becomes the single header label.
            list->setHeaderLabels({caption});
            list->setRootIsDecorated(false);
            list->setItemsExpandable(false);
            list->setUniformRowHeights(true);
            // With sorting off, rows stay where InsertRow put them, so the row numbers it returns
            // stay valid.
            list->setSortingEnabled(false);
            list->header()->setStretchLastSection(false);
            list->header()->setSectionsClickable(false);
            list->header()->setSectionsMovable(false);
            list->setColumnWidth(0, kListColumnWidth);
            widget = list;
            break;
        }
    }
    widget->setObjectName(QString::fromUtf8(row.name));
    widget->setGeometry(row.left, row.top, row.width, row.height);
    return widget;
}

// QLabel draws its text in WindowText; only this widget's palette changes.
void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Two images, 16 x 16 from the artwork redrawn for that size and 48 x 48.
QIcon MakeWindowIcon() {
    const struct {
        int size;
        const char* artwork;
    } images[] = {{16, ":/icons/vorquel-16.svg"}, {48, ":/icons/vorquel.svg"}};
    QIcon icon;
    // Each artwork is rendered to fill a transparent image of its own size, so QIcon can pick the
    // nearer size. The painter is ended before the image is turned into a pixmap.
    for (const auto& [size, artwork] : images) {
        QSvgRenderer renderer(QString::fromLatin1(artwork));
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Fusion, with group boxes drawn the classic way: an etched frame whose top
// line runs through the middle of the title, the title set in from the left.
// The controls placed just under a title then sit inside the frame.
class WindowStyle : public QProxyStyle {
  public:
    // QProxyStyle takes ownership of the Fusion base style created here.
    WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Only the group-box title rectangle is moved right. drawComplexControl gets the label
    // rectangle through this same override, so the gap in the frame moves with the title.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control == CC_GroupBox && sub == SC_GroupBoxLabel && rect.isValid()) {
            rect.translate(kTitleIndent, 0);
        }
        return rect;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        // Other controls and untitled group boxes are drawn by Fusion unchanged.
        if (control != CC_GroupBox || box == nullptr || box->text.isEmpty()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QRect label = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
        // The frame's top edge sits at the title's vertical centre. For example, a label 14 pixels
        // high starting at the box top has centre y 6, so the frame starts 6 pixels down and its
        // top line runs through the text.
        const QRect frame = box->rect.adjusted(0, label.center().y() - box->rect.top(), -1, -1);
        painter->save();
        // Clipping out the title, widened by 2 pixels on each side, breaks the frame line around
        // the text.
        painter->setClipRegion(QRegion(box->rect).subtracted(label.adjusted(-2, 0, 2, 0)));
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        // The etched look comes from a dark line with a light line one pixel below and to the
        // right of it.
        painter->setPen(box->palette.color(QPalette::Window).darker(150));
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
        painter->setPen(box->palette.color(QPalette::Light));
        painter->drawRect(frame.adjusted(1, 1, 0, 0));
        painter->restore();

        // Only the label subcontrol is passed on, so Fusion draws the title text but not its own
        // frame.
        QStyleOptionGroupBox title = *box;
        title.subControls = box->subControls & SC_GroupBoxLabel;
        QProxyStyle::drawComplexControl(CC_GroupBox, &title, painter, widget);
    }

  private:
    static constexpr int kTitleIndent = 7;
};

}  // namespace

QFont WindowFont() {
    // A pixel size, not a point size, keeps glyph widths independent of the screen's DPI setting.
    // The TypeWriter hint asks for a monospaced fallback when this family is missing.
    QFont font(QStringLiteral("Noto Sans Mono CJK SC"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void ApplyWindowAppearance() {
    // One style everywhere, so that the captions measured for it fit wherever the program runs.
    if (dynamic_cast<WindowStyle*>(QApplication::style()) == nullptr) {
        // QApplication takes ownership of the style.
        QApplication::setStyle(new WindowStyle());
        // The style's own light colours, not a desktop theme's: the labels are
        // black or red on it and the name box white.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    QApplication::setFont(WindowFont());
}

MainWindow::MainWindow() {
    // close() therefore deletes the window, and the destructor runs after closeEvent.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Vorquel域名搜索器-免费版"));
    setWindowIcon(MakeWindowIcon());
    setFont(WindowFont());

    for (const ControlRow& row : kControls) {
        QWidget* parent = row.parent ? Find<QWidget>(row.parent) : this;
        MakeControl(row, parent);
    }
    for (const char* name : kRedLabels) {
        SetTextColour(Find<QWidget>(name), QColor(255, 0, 0));
    }
    SetTextColour(Find<QWidget>("标签1"), Qt::black);
    SetTextColour(Find<QWidget>("标签5"), Qt::black);
    SetBackgroundColour("编辑框2", 0xFFFFFF);
    // 读入字典 starts disabled.
    Find<QWidget>("按钮2")->setEnabled(false);

    // The stops are linked in consecutive pairs: 14 names give 13 setTabOrder calls, from com选择框
    // through to 超级列表框1.
    for (auto it = std::begin(kTabOrder); std::next(it) != std::end(kTabOrder); ++it) {
        setTabOrder(Find<QWidget>(*it), Find<QWidget>(*std::next(it)));
    }
    Find<QWidget>("编辑框2")->setFocus();

    // Without a frame the client area is the whole outer size; once a window
    // manager reports its frame, FitOuterSizeToFrame shrinks the client area.
    setFixedSize(kWindowWidth, kWindowHeight);
    move(kWindowLeft, kWindowTop);

    // From here on, the search code's operations land on this window.
    SetWindowControls(this);
}

MainWindow::~MainWindow() {
    // This covers a window that is deleted without being closed first.
    EmitClosingOnce();
    // The registration is cleared only while it is still this window, so a later window's
    // registration survives.
    if (CurrentWindowControls() == this) {
        SetWindowControls(nullptr);
    }
}

template <typename T>
T* MainWindow::Find(const char* control) const {
    if (control == nullptr) {
        return nullptr;
    }
    return findChild<T*>(QString::fromUtf8(control));
}

void MainWindow::OnClick(const char* control, std::function<void()> action) {
    // Names that are not buttons or check boxes are ignored. Each call adds another connection.
    // The lambda drops clicked's checked argument, and the connection ends when the window goes.
    if (auto* button = Find<QAbstractButton>(control)) {
        connect(button, &QAbstractButton::clicked, this,
                [action = std::move(action)] { action(); });
    }
}

Text MainWindow::ReadContent(const char* control) {
    auto* edit = Find<QLineEdit>(control);
    // A name that is not a line edit gives empty Text.
    return edit ? ToGbk(edit->text()) : Text();
}

int MainWindow::ReadTicked(const char* control) {
    auto* box = Find<QCheckBox>(control);
    return box && box->isChecked() ? 1 : 0;
}

// Tries label, then button, then group box; an edit box or list name changes nothing.
void MainWindow::SetCaption(const char* control, const Text& caption) {
    if (auto* label = Find<QLabel>(control)) {
        label->setText(FromGbk(caption));
    } else if (auto* button = Find<QAbstractButton>(control)) {
        button->setText(FromGbk(caption));
    } else if (auto* group = Find<QGroupBox>(control)) {
        group->setTitle(FromGbk(caption));
    }
}

void MainWindow::SetDisabled(const char* control, int disabled) {
    if (auto* widget = Find<QWidget>(control)) {
        // Any nonzero value disables the control.
        widget->setEnabled(disabled == 0);
    }
}

void MainWindow::SetBackgroundColour(const char* control, std::uint32_t rgb) {
    auto* widget = Find<QWidget>(control);
    if (widget == nullptr) {
        return;
    }
    // For example, 0x336699 splits into red 0x33, green 0x66 and blue 0x99.
    const QColor colour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    QPalette palette = widget->palette();
    // Both groups: a disabled edit box shows the colour it was given, not the style's grey.
    palette.setColor(QPalette::Active, QPalette::Base, colour);
    palette.setColor(QPalette::Inactive, QPalette::Base, colour);
    palette.setColor(QPalette::Disabled, QPalette::Base, colour);
    widget->setPalette(palette);
}

void MainWindow::RemoveAllRows(const char* list) {
    if (auto* tree = Find<QTreeWidget>(list)) {
        tree->clear();
    }
}

int MainWindow::InsertRow(const char* list, int position) {
    auto* tree = Find<QTreeWidget>(list);
    if (tree == nullptr || position < 0) {
        return -1;
    }
    // For example, with 3 rows, position 10 appends at row 3 and returns 3, while position 0
    // inserts at the top.
    const int row = std::min(position, tree->topLevelItemCount());
    tree->insertTopLevelItem(row, new QTreeWidgetItem());
    return row;
}

void MainWindow::SetCellText(const char* list, int row, int column, const Text& text) {
    auto* tree = Find<QTreeWidget>(list);
    if (tree == nullptr || column < 0 || column >= tree->columnCount()) {
        return;
    }
    // A row number out of range gives a null item, and nothing changes. Since the list has one
    // column, only column 0 passes the check above.
    if (QTreeWidgetItem* item = tree->topLevelItem(row)) {
        item->setText(column, FromGbk(text));
    }
}

int MainWindow::RowCount(const char* list) {
    auto* tree = Find<QTreeWidget>(list);
    return tree ? tree->topLevelItemCount() : 0;
}

Text MainWindow::CellText(const char* list, int row, int column) {
    auto* tree = Find<QTreeWidget>(list);
    if (tree == nullptr || column < 0 || column >= tree->columnCount()) {
        return Text();
    }
    QTreeWidgetItem* item = tree->topLevelItem(row);
    // An out-of-range row or column gives empty Text.
    return item ? ToGbk(item->text(column)) : Text();
}

void MainWindow::ShowDialog(const char* dialog) {
    // Only 通用对话框1 is known; any other name returns and leaves chosenFile_ as it was.
    if (dialog == nullptr || QString::fromUtf8(dialog) != QStringLiteral("通用对话框1")) {
        return;
    }
    QFileDialog fileDialog(this);
    fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
    fileDialog.setFileMode(QFileDialog::ExistingFile);
    fileDialog.setNameFilter(kDialogFilter);
    // Shows the description alone, as the program writes it: 字典文件(*.TXT).
    fileDialog.setOption(QFileDialog::HideNameFilterDetails);
    fileDialog.setModal(true);

    FileDialogAnswer answer;
    // With a prepared answer, the dialog is only configured and described, never shown.
    if (NextAnswers::TakeFileDialogAnswer(answer)) {
        NextAnswers::Record({fileDialog.nameFilters(), fileDialog.windowTitle(),
                             fileDialog.directory().absolutePath(), fileDialog.selectedFiles(),
                             fileDialog.isModal()});
    } else {
        answer.cancelled = fileDialog.exec() != QDialog::Accepted;
        const QStringList files = fileDialog.selectedFiles();
        // An accepted dialog with no selection leaves the path empty.
        if (!answer.cancelled && !files.isEmpty()) {
            answer.path = files.front();
        }
    }
    // The name stays the operating system's bytes: a folder such as 문서 has no GBK form.
    chosenFile_ = answer.cancelled
                      ? std::filesystem::path()
                      : std::filesystem::path(QFile::encodeName(answer.path).toStdString());
}

// The dialog name is ignored; this gives whatever the last ShowDialog chose.
std::filesystem::path MainWindow::ChosenFileName(const char* /*dialog*/) {
    return chosenFile_;
}

void MainWindow::ShowMessage(const Text& message, int /*buttonStyle*/) {
    // Style 0, a single OK button, is the only one the program uses.
    QMessageBox box(QMessageBox::NoIcon, QString(), FromGbk(message), QMessageBox::Ok, this);
    // Window-modal: it blocks only this window.
    box.setWindowModality(Qt::WindowModal);
    if (NextAnswers::TakeMessageDismissal()) {
        NextAnswers::Record(AnsweredMessage{box.text(), box.windowTitle(), box.standardButtons(),
                                            box.isModal() || box.windowModality() != Qt::NonModal});
        return;
    }
    box.exec();
}

void MainWindow::DestroyWindow() {
    // This goes through closeEvent, and the window is then deleted because of WA_DeleteOnClose.
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Nothing is asked and nothing saved: closing always succeeds.
    event->accept();
    EmitClosingOnce();
}

bool MainWindow::event(QEvent* event) {
    // The base handling runs first. The outer size is fitted again afterwards, because the frame
    // margins are known only once a window manager has framed the window.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            FitOuterSizeToFrame();
            break;
        default:
            break;
    }
    return handled;
}

void MainWindow::FitOuterSizeToFrame() {
    QWindow* handle = windowHandle();
    if (handle == nullptr) {
        return;
    }
    const QMargins frame = handle->frameMargins();
    // For example, margins of 4 left, 4 right, 28 top and 4 bottom give a client area of 439 x
    // 347.
    const QSize client(kWindowWidth - frame.left() - frame.right(),
                       kWindowHeight - frame.top() - frame.bottom());
    // The size is set only when it differs, so the Resize event this causes finds a match and
    // stops. A frame as large as the window is never applied.
    if (client != size() && client.width() > 0 && client.height() > 0) {
        setFixedSize(client);
    }
}

void MainWindow::EmitClosingOnce() {
    // The flag makes closeEvent and the destructor emit closing only once between them.
    if (!closingEmitted_) {
        closingEmitted_ = true;
        emit closing();
    }
}

MainWindow* CreateMainWindow() {
    // The appearance is set before construction so the widgets use the style. Handlers are bound
    // after construction, because OnClick finds the controls by name.
    ApplyWindowAppearance();
    auto* window = new MainWindow();
    BindHandlers(*window);
    return window;
}

}  // namespace vorquel
