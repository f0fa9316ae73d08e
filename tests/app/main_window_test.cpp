// The main window as the user first sees it, and the control operations that
// the search code performs on it.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "app/next_answers.h"
#include "qt_printers.h"
#include "runtime/gbk.h"
#include "search/controls.h"
#include "window_fixture.h"

namespace vorquel {
namespace {

// The kinds a control can have. IsKind maps each one to a Qt widget class. ControlCaseName indexes
// its name table by this enum's integer value, so the two orders must stay in step.
enum class Kind { Label, Button, CheckBox, Edit, List, Group };

// One row of kControls: the object name that Control() looks up, the kind of widget expected, the
// caption in UTF-8, and the place the control should occupy.
struct Expected {
    const char* name;
    Kind kind;
    const char* caption;
    QRect inWindow;  // left, top, width, height in the window's client area
};

// The window's controls, their captions and places.
const Expected kControls[] = {
    {"标签5", Kind::Label, "VER:1.0050810", {345, 331, 85, 16}},
    {"标签4", Kind::Label, "已处理:", {260, 309, 172, 16}},
    {"标签3", Kind::Label, "", {296, 293, 136, 16}},
    {"标签2", Kind::Label, "共有:", {261, 292, 47, 16}},
    {"标签1", Kind::Label, "每个域名的返回时间大约5-30秒", {261, 270, 174, 16}},
    {"按钮4", Kind::Button, "退 出", {351, 238, 66, 21}},
    {"按钮3", Kind::Button, "保存列表", {272, 238, 66, 21}},
    {"选择框1", Kind::CheckBox, "以字典方式搜索", {287, 118, 104, 16}},
    {"按钮2", Kind::Button, "读入字典", {351, 208, 66, 21}},
    {"超级列表框1", Kind::List, "", {12, 6, 236, 336}},
    {"orgcn选择框", Kind::CheckBox, "ORG.CN", {287, 96, 56, 16}},
    {"netcn选择框", Kind::CheckBox, "NET.CN", {350, 73, 56, 16}},
    {"org选择框", Kind::CheckBox, "ORG", {287, 50, 40, 16}},
    {"COMCN选择框", Kind::CheckBox, "COM.CN", {287, 73, 56, 16}},
    {"cn选择框", Kind::CheckBox, "CN", {351, 50, 32, 16}},
    {"net选择框", Kind::CheckBox, "NET", {351, 27, 40, 16}},
    {"编辑框2", Kind::Edit, "", {284, 170, 120, 20}},
    {"com选择框", Kind::CheckBox, "COM", {287, 27, 40, 16}},
    {"按钮1", Kind::Button, "搜 索", {271, 208, 66, 21}},
    {"分组框1", Kind::Group, "请选择要搜索的类型", {272, 7, 141, 136}},
    {"分组框2", Kind::Group, "请输入要搜索的域名", {272, 152, 144, 48}},
};

// The eight check boxes: seven domain types and the dictionary-mode box. The start-up test reads
// each of them and expects it to be unticked.
const char* const kCheckBoxes[] = {"com选择框",   "net选择框",   "org选择框",   "cn选择框",
                                   "COMCN选择框", "netcn选择框", "orgcn选择框", "选择框1"};
// Object name of the single tree widget. The row operations of the search code take this name.
constexpr const char* kList = "超级列表框1";

// The object names and captions are UTF-8 literals, so they are turned into QString before they
// are compared with Qt text.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// QAbstractButton covers both push buttons and check boxes. The line edit and the tree give an
// empty caption, and EveryCaptionFitsItsControl skips those.
QString CaptionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    return QString();
}

// Button needs a QPushButton specifically, so a QCheckBox fails that kind even though both are
// QAbstractButtons.
bool IsKind(QWidget* w, Kind kind) {
    switch (kind) {
        case Kind::Label:
            return qobject_cast<QLabel*>(w) != nullptr;
        case Kind::Button:
            return qobject_cast<QPushButton*>(w) != nullptr;
        case Kind::CheckBox:
            return qobject_cast<QCheckBox*>(w) != nullptr;
        case Kind::Edit:
            return qobject_cast<QLineEdit*>(w) != nullptr;
        case Kind::List:
            return qobject_cast<QTreeWidget*>(w) != nullptr;
        case Kind::Group:
            return qobject_cast<QGroupBox*>(w) != nullptr;
    }
    // Reached only for a value outside the enum, because the switch names every enumerator.
    return false;
}

// The rectangle a control draws its caption in, as the style lays it out.
QRect CaptionRect(QWidget* w) {
    // For a check box, SE_CheckBoxContents leaves out the indicator. The room measured is
    // therefore only what remains for the text.
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    // Labels and other widgets get their contents rectangle, which is the whole widget minus its
    // contents margins.
    return w->contentsRect();
}

// Parameterised over kControls. Each case gets a fresh window from the WindowTest fixture.
class ControlPlaces : public WindowTest, public testing::WithParamInterface<Expected> {};

TEST_P(ControlPlaces, HasItsKindCaptionPlaceAndSize) {
    const Expected& e = GetParam();
    QWidget* w = Control(e.name);
    ASSERT_NE(w, nullptr) << e.name;
    // Checks that the search code's name table knows the control, so a caption or place test can
    // pass while the search code still cannot reach the widget.
    EXPECT_TRUE(IsControlName(e.name)) << "the search code cannot name " << e.name;
    EXPECT_TRUE(IsKind(w, e.kind));
    // The list has no caption of its own; its header text is checked in
    // ListHasOneUnsortedColumnTwoHundredWide.
    if (e.kind != Kind::List) {
        EXPECT_EQ(CaptionOf(w), U(e.caption));
    }
    // The origin is mapped to window coordinates, so controls nested in a group box are compared
    // the same way as the others. For example, 选择框1 sits at (15,111) inside 分组框1 at (272,7), which
    // gives (287,118) as listed.
    EXPECT_EQ(QRect(w->mapTo(&Window(), QPoint(0, 0)), w->size()), e.inWindow);
    EXPECT_TRUE(w->isVisible());
}

// Kind name plus index, e.g. the first entry (标签5, a Label) becomes "Label0". The index keeps the
// names unique, and the ASCII kind names keep them valid as test names.
std::string ControlCaseName(const testing::TestParamInfo<Expected>& info) {
    static const char* const kinds[] = {"Label", "Button", "CheckBox", "Edit", "List", "Group"};
    return kinds[static_cast<int>(info.param.kind)] + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Window, ControlPlaces, testing::ValuesIn(kControls), ControlCaseName);

TEST_F(WindowTest, DictionaryModeBoxSitsInsideTheFirstGroupUnderOrgCn) {
    QWidget* box = Control("选择框1");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), Control("分组框1"));
    EXPECT_EQ(box->pos(), QPoint(15, 111));
    // (290,125) lies inside both the group box and the check box. childAt returns the deepest
    // child, which is the box.
    EXPECT_EQ(Window().childAt(290, 125), box);
    // The other controls over the group boxes belong to the window itself.
    EXPECT_EQ(Control("orgcn选择框")->parentWidget(), &Window());
    EXPECT_EQ(Control("编辑框2")->parentWidget(), &Window());
}

TEST_F(WindowTest, GroupBoxesLieBehindEveryOtherControlAndLabel3CoversLabel2) {
    // A widget's children are stacked in list order, so a larger index is drawn above and takes
    // the click.
    const QObjectList& stack = Window().children();  // back to front
    auto depth = [&](const char* name) { return stack.indexOf(Control(name)); };
    // 选择框1 is skipped below because it is a child of 分组框1, not of the window, and indexOf would
    // give -1 for it.
    const int backmost = std::max(depth("分组框1"), depth("分组框2"));
    for (const Expected& e : kControls) {
        if (e.kind != Kind::Group && QString::fromUtf8(e.name) != U("选择框1")) {
            EXPECT_GT(depth(e.name), backmost) << e.name;
        }
    }
    // Where the labels overlap, 标签3 is the one hit; 标签2 keeps its own left part.
    EXPECT_EQ(Window().childAt(300, 300), Control("标签3"));
    // 标签2 spans x 261–307 and 标签3 starts at x 296. So x 300 lies in both, while x 270 lies only in
    // 标签2.
    EXPECT_EQ(Window().childAt(270, 300), Control("标签2"));
    // Controls drawn over the group boxes stay the ones a click reaches.
    for (const char* name : {"com选择框", "netcn选择框", "编辑框2"}) {
        // These controls are children of the window, so their geometry centre is already in window
        // coordinates. A hit on an inner part of the widget also counts.
        QWidget* w = Control(name);
        const QPoint centre = w->geometry().center();
        QWidget* hit = Window().childAt(centre);
        EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << name;
    }
}

TEST_F(WindowTest, LabelColours) {
    const struct {
        const char* name;
        QColor colour;
    } cases[] = {{"标签1", Qt::black},
                 {"标签2", QColor(255, 0, 0)},
                 {"标签3", QColor(255, 0, 0)},
                 {"标签4", QColor(255, 0, 0)},
                 {"标签5", Qt::black}};
    for (const auto& c : cases) {
        QWidget* label = Control(c.name);
        // Reads the colour from the role the label paints its text with, rather than a fixed
        // palette role.
        EXPECT_EQ(label->palette().color(label->foregroundRole()), c.colour) << c.name;
    }
}

TEST_F(WindowTest, StartsInSingleModeWithEmptyListAndProgressLabels) {
    for (const char* name : kCheckBoxes) {
        // ReadTicked is the search code's read of a box: 0 means unticked.
        EXPECT_EQ(ReadTicked(name), 0) << name;
    }
    auto* edit = Control<QLineEdit>("编辑框2");
    EXPECT_EQ(ReadContent("编辑框2"), Text());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(255, 255, 255));
    // The dictionary button starts disabled because the window opens in single-name mode.
    EXPECT_FALSE(Control("按钮2")->isEnabled());
    for (const char* name : {"按钮1", "按钮3", "按钮4", "选择框1", "超级列表框1"}) {
        EXPECT_TRUE(Control(name)->isEnabled()) << name;
    }
    EXPECT_EQ(RowCount(kList), 0);
    EXPECT_EQ(Control<QLabel>("标签3")->text(), QString());
    EXPECT_EQ(Control<QLabel>("标签4")->text(), U("已处理:"));
}

TEST_F(WindowTest, ListHasOneUnsortedColumnTwoHundredWide) {
    auto* list = Control<QTreeWidget>(kList);
    ASSERT_EQ(list->columnCount(), 1);
    EXPECT_EQ(list->headerItem()->text(0), U("未注册域名"));
    EXPECT_EQ(list->columnWidth(0), 200);
    EXPECT_FALSE(list->isSortingEnabled());
    EXPECT_FALSE(list->isHeaderHidden());
}

TEST_F(WindowTest, InsertingAtTheTopMovesTheOtherRowsDown) {
    for (const char* name : {"c.com", "b.com", "a.com"}) {
        // InsertRow returns the index of the new row. Inserting c, then b, then a at the top
        // leaves them in the order a, b, c.
        EXPECT_EQ(InsertRow(kList, 0), 0);
        SetCellText(kList, 0, 0, name);
    }
    ASSERT_EQ(RowCount(kList), 3);

    EXPECT_EQ(InsertRow(kList, 0), 0);
    EXPECT_EQ(CellText(kList, 0, 0), Text());
    // Text holds GBK bytes. SetCellText converts them to Unicode, as the check on the tree item
    // below shows.
    const Text top = Utf8ToGbk("新域名.com");
    SetCellText(kList, 0, 0, top);
    EXPECT_EQ(CellText(kList, 0, 0), top);
    EXPECT_EQ(CellText(kList, 1, 0), "a.com");
    EXPECT_EQ(CellText(kList, 2, 0), "b.com");
    EXPECT_EQ(CellText(kList, 3, 0), "c.com");
    EXPECT_EQ(RowCount(kList), 4);
    EXPECT_EQ(Control<QTreeWidget>(kList)->topLevelItem(0)->text(0), U("新域名.com"));
}

TEST_F(WindowTest, ListOperationsOutsideTheRowsChangeNothing) {
    EXPECT_EQ(InsertRow(kList, 0), 0);
    SetCellText(kList, 0, 0, "a.com");
    // With one row present, index 7 gives an append at index 1. A negative index inserts nothing
    // and returns -1.
    EXPECT_EQ(InsertRow(kList, 7), 1);  // past the end: appended
    EXPECT_EQ(InsertRow(kList, -1), -1);
    // Row 5 and column 1 do not exist, so both writes are ignored. The reads below give empty Text
    // for any cell out of range.
    SetCellText(kList, 5, 0, "x.com");
    SetCellText(kList, 0, 1, "x.com");
    EXPECT_EQ(RowCount(kList), 2);
    EXPECT_EQ(CellText(kList, 0, 0), "a.com");
    EXPECT_EQ(CellText(kList, 9, 0), Text());
    EXPECT_EQ(CellText(kList, -1, 0), Text());
    EXPECT_EQ(CellText(kList, 0, 1), Text());

    RemoveAllRows(kList);
    EXPECT_EQ(RowCount(kList), 0);
}

TEST_F(WindowTest, CaptionsContentAndStatesCrossInGbk) {
    // SetCaption takes GBK bytes and the label shows Unicode. ReadContent goes the other way, from
    // the edit's Unicode to GBK.
    const Text count = Utf8ToGbk("共有12个准备搜索");
    SetCaption("标签3", count);
    EXPECT_EQ(Control<QLabel>("标签3")->text(), U("共有12个准备搜索"));
    SetCaption("标签4", Utf8ToGbk("已处理:3"));
    EXPECT_EQ(Control<QLabel>("标签4")->text(), U("已处理:3"));

    Control<QLineEdit>("编辑框2")->setText(U("中文名"));
    EXPECT_EQ(ReadContent("编辑框2"), Utf8ToGbk("中文名"));

    Control<QCheckBox>("cn选择框")->setChecked(true);
    EXPECT_EQ(ReadTicked("cn选择框"), 1);
    EXPECT_EQ(ReadTicked("net选择框"), 0);
}

TEST_F(WindowTest, DisablingAndColouringTheNameBox) {
    auto* edit = Control<QLineEdit>("编辑框2");
    // A non-zero value disables the control and 0 enables it.
    SetDisabled("编辑框2", 1);
    SetDisabled("按钮2", 0);
    // The colour is 0xRRGGBB, with red in the high byte. So 0xC0C0C0 gives (192,192,192) and
    // 0x123456 gives (0x12,0x34,0x56), as the checks show.
    SetBackgroundColour("编辑框2", 0xC0C0C0);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(Control("按钮2")->isEnabled());
    // The colour shows while the box is disabled too.
    EXPECT_EQ(edit->palette().color(QPalette::Disabled, QPalette::Base), QColor(192, 192, 192));

    SetDisabled("编辑框2", 0);
    SetBackgroundColour("编辑框2", 0x123456);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base), QColor(0x12, 0x34, 0x56));
}

// A plain TEST without the fixture. The window is built and deleted here, and OnClick binds
// actions by object name.
TEST(WindowClicks, BoundActionsRunOncePerClick) {
    // A window without the program's handlers, so that only the actions below run.
    QPointer<MainWindow> window = new MainWindow();
    int searches = 0;
    int modeClicks = 0;
    window->OnClick("按钮1", [&] { ++searches; });
    window->OnClick("选择框1", [&] { ++modeClicks; });
    // The label action is bound but no click on the label is made. If it ever ran, the test would
    // fail.
    window->OnClick("标签1", [&] { ADD_FAILURE() << "labels take no clicks"; });
    window->findChild<QPushButton*>(U("按钮1"))->click();
    window->findChild<QPushButton*>(U("按钮1"))->click();
    window->findChild<QCheckBox*>(U("选择框1"))->click();
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(modeClicks, 1);
    // ReadTicked reaches this window, so the click both ran the bound action and ticked the box.
    EXPECT_EQ(ReadTicked("选择框1"), 1);
    delete window.data();
}

TEST_F(WindowTest, FileDialogOffersTheDictionaryFilterAndGivesTheChosenPath) {
    const QString chosen = U("/tmp/词典 目录/名字.txt");
    // The queued answer is taken by the next file dialog instead of waiting for a user.
    // TakeFileDialogs then gives back what each shown dialog was set up with.
    NextAnswers::QueueFileDialog({false, chosen});
    ShowDialog("通用对话框1");
    // The chosen path, with a space and Chinese characters, comes back whole as a filesystem path.
    EXPECT_EQ(ChosenFileName("通用对话框1"), std::filesystem::path(chosen.toStdString()));

    const auto shown = NextAnswers::TakeFileDialogs();
    ASSERT_EQ(shown.size(), 1u);
    // One filter: the description 字典文件(*.TXT) with the pattern *.txt.
    ASSERT_EQ(shown[0].nameFilters.size(), 1);
    const QString filter = shown[0].nameFilters.front();
    EXPECT_TRUE(filter.startsWith(U("字典文件(*.TXT) ")));
    EXPECT_TRUE(filter.endsWith(U("(*.txt)")));
    EXPECT_TRUE(shown[0].modal);
    // No title, folder or file of its own: what the toolkit gives any open-file dialog.
    QFileDialog plain;
    plain.setAcceptMode(QFileDialog::AcceptOpen);
    EXPECT_EQ(shown[0].title, plain.windowTitle());
    EXPECT_EQ(shown[0].directory, QDir::currentPath());
    EXPECT_TRUE(shown[0].preselected.isEmpty());

    // An answer of {true, empty} leaves ChosenFileName empty.
    NextAnswers::QueueFileDialog({true, QString()});
    ShowDialog("通用对话框1");
    EXPECT_EQ(ChosenFileName("通用对话框1"), std::filesystem::path());
}

TEST_F(WindowTest, MessageBoxHasOneOkButtonAndNoTitle) {
    NextAnswers::QueueMessageDismissal();
    // The message text goes in as GBK and is shown as Unicode. A type of 0 gives the single OK
    // button checked below.
    ShowMessage(Utf8ToGbk("列表保存成功!"), 0);
    const auto shown = NextAnswers::TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, U("列表保存成功!"));
    EXPECT_EQ(shown[0].title, QString());
    EXPECT_EQ(shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(shown[0].modal);
}

TEST_F(WindowTest, TitleIconAndOuterGeometry) {
    EXPECT_EQ(Window().windowTitle(), U("Vorquel域名搜索器-免费版"));
    const QList<QSize> sizes = Window().windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(48, 48)));
    for (int size : {16, 48}) {
        const QImage image = Window().windowIcon().pixmap(size, size).toImage();
        // The centre pixel must be bluer than it is red or green.
        const QColor centre = image.pixelColor(size / 2, size / 2);
        EXPECT_GT(centre.blue(), centre.red()) << size;
        EXPECT_GT(centre.blue(), centre.green()) << size;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;  // the star leaves the corners free
    }
    // The outer size holds the frame, whatever the platform makes it; the client
    // area is what is left, and it stays fixed.
    const QMargins frame = Window().windowHandle()->frameMargins();
    // The outer rectangle is pinned at (50,50), 447 by 379. If the platform's frame margins are
    // zero, the client size is also 447 by 379.
    EXPECT_EQ(Window().frameGeometry(), QRect(50, 50, 447, 379));
    EXPECT_EQ(Window().size(),
              QSize(447 - frame.left() - frame.right(), 379 - frame.top() - frame.bottom()));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(Window().minimumSize(), Window().maximumSize());
}

TEST_F(WindowTest, EveryCaptionFitsItsControl) {
    // The widths and heights below depend on this font, so the font is checked first.
    EXPECT_EQ(QFontInfo(Window().font()).family(), U("Noto Sans Mono CJK SC"))
        << "install the fonts-noto-cjk package";
    for (const Expected& e : kControls) {
        QWidget* w = Control(e.name);
        const QString caption = CaptionOf(w);
        if (caption.isEmpty()) {
            continue;
        }
        const QFontMetrics fm(w->font());
        QRect room = CaptionRect(w);
        if (e.kind == Kind::Group) {
            QStyleOptionGroupBox option;
            option.initFrom(w);
            option.text = caption;
            option.subControls = QStyle::SC_GroupBoxLabel;
            // For a group box, the room is the title's rectangle as the style lays it out, and it
            // must lie inside the box.
            room = w->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                              QStyle::SC_GroupBoxLabel, w);
            EXPECT_TRUE(w->rect().contains(room)) << e.name;
        }
        if (QString::fromUtf8(e.name) == U("标签2")) {
            // 标签3 covers the right part of 标签2.
            room.setRight(Control("标签3")->x() - w->x() - 1);
        }
        EXPECT_LE(fm.horizontalAdvance(caption), room.width()) << e.name;
        // The glyphs, centred on the line as the style draws them, stay inside.
        const int baseline = room.top() + (room.height() - fm.height()) / 2 + fm.ascent();
        // The tight rectangle is relative to the baseline origin. Moving it into widget
        // coordinates shows whether any glyph is clipped at the top or bottom.
        const QRect ink = fm.tightBoundingRect(caption).translated(room.left(), baseline);
        EXPECT_GE(ink.top(), 0) << e.name;
        EXPECT_LE(ink.bottom(), w->height() - 1) << e.name;
    }
    auto* list = Control<QTreeWidget>(kList);
    // The header text needs its margin on both sides within the column width.
    const int margin = list->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, list);
    EXPECT_LE(QFontMetrics(list->header()->font()).horizontalAdvance(U("未注册域名")) + 2 * margin,
              list->columnWidth(0));
}

TEST_F(WindowTest, TabStopsAreTheInputControlsTopToBottom) {
    const std::vector<QString> expected = {
        U("com选择框"),   U("net选择框"),   U("org选择框"), U("cn选择框"),   U("COMCN选择框"),
        U("netcn选择框"), U("orgcn选择框"), U("选择框1"),   U("编辑框2"),    U("按钮1"),
        U("按钮2"),       U("按钮3"),       U("按钮4"),     U("超级列表框1")};
    QWidget* first = Control("com选择框");
    std::vector<QString> stops;
    QWidget* w = first;
    // The guard stops the walk if the focus chain never comes back to the first box. Labels and
    // group boxes have no tab focus and are left out of the stops.
    for (int guard = 0; guard < 500; ++guard) {
        if (w->focusPolicy() & Qt::TabFocus) {
            stops.push_back(w->objectName());
        }
        w = w->nextInFocusChain();
        if (w == first) {
            break;
        }
    }
    EXPECT_EQ(stops, expected);
    // The name box is the control that starts with keyboard focus.
    EXPECT_EQ(QApplication::focusWidget(), Control("编辑框2"));
}

TEST_F(WindowTest, RegistersItselfForTheSearchCodeUntilDeleted) {
    EXPECT_EQ(CurrentWindowControls(), static_cast<WindowControls*>(&Window()));
    // Deleting the window unregisters it. The control operations then have no window and return
    // empty results.
    delete window_.data();
    EXPECT_EQ(CurrentWindowControls(), nullptr);
    EXPECT_EQ(RowCount(kList), 0);  // no window: nothing to read
}

// How the window goes away: each path announces closing() once and deletes the window.
class WindowEnd : public WindowTest, public testing::WithParamInterface<const char*> {};

// Each end path runs on a fresh fixture window.
TEST_P(WindowEnd, AnnouncesClosingOnceAndDeletesTheWindow) {
    int closings = 0;
    // Counts emissions of closing(), which must happen exactly once whichever way the window ends.
    QObject::connect(&Window(), &MainWindow::closing, [&] { ++closings; });
    const std::string how = GetParam();
    if (how == "DestroyWindow") {
        DestroyWindow();
    } else {
        Window().windowHandle()->close();  // what the frame's close button does
    }
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(Window().isVisible());
    // The window is deleted through a deferred delete. Delivering those events clears the
    // QPointer, and deletion does not announce closing a second time.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(CurrentWindowControls(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowEnd, testing::Values("DestroyWindow", "FrameClose"));

}  // namespace
}  // namespace vorquel
