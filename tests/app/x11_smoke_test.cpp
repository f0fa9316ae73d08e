// The real program on a real X server: build/bin/vorquel is started on a
// private Xvfb display, with no window manager and under twm; its window is
// awaited, measured, photographed and closed the way a window manager's close
// button closes it (WM_DELETE_WINDOW); the program must then end by itself
// with exit code 0.
// Qt and GoogleTest first: Xlib's macros (Status, None, CursorShape) would break their headers.
#include <gtest/gtest.h>
#include <QImage>
#include <QRect>
#include <QSize>

#include "tests/app/x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <iostream>
#include <ostream>
#include <set>

void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << "x" << r.height() << ")";
}
void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << "x" << s.height();
}

namespace {

using namespace vorquel::x11;
using namespace std::chrono_literals;

const char* const kTitle = "Vorquel域名搜索器-免费版";
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// 标签4 "已处理:" (red) in the window's client area.
constexpr int kRedLabelLeft = 260, kRedLabelTop = 309, kRedLabelWidth = 172, kRedLabelHeight = 16;

int RedPixels(Display* display, Window window) {
    XImage* image = XGetImage(display, window, kRedLabelLeft, kRedLabelTop, kRedLabelWidth,
                              kRedLabelHeight, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    int count = 0;
    for (int y = 0; y < kRedLabelHeight; ++y) {
        for (int x = 0; x < kRedLabelWidth; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            count += r > 200 && g < 80 && b < 80;
        }
    }
    XDestroyImage(image);
    return count;
}

// The sizes of the images in the window's _NET_WM_ICON.
std::set<std::pair<long, long>> IconSizes(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::set<std::pair<long, long>> sizes;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as long
        for (unsigned long i = 0; i + 2 <= count;) {
            const long w = values[i], h = values[i + 1];
            sizes.insert({w, h});
            i += 2 + static_cast<unsigned long>(w * h);
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return sizes;
}

// Runs the program without a window manager and under twm, a reparenting one
// that draws a frame with a title bar and a border. A failed case shows what
// the X server, the window manager and the program wrote to stderr.
class RealX : public testing::TestWithParam<const char*> {
  protected:
    void TearDown() override {
        if (HasFailure()) {
            for (Child* helper : {&server_, &manager_, &vorquel_}) {
                if (const std::string report = helper->Report(); !report.empty()) {
                    std::cerr << report << "\n";
                }
            }
        }
    }

    Child server_;
    Child manager_;
    Child vorquel_;
};

TEST_P(RealX, WindowOpensShowsItselfAndClosesByItsFrameWithExitCodeZero) {
    const char* binDir = std::getenv("VORQUEL_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const std::string program = std::string(binDir) + "/vorquel";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    const std::string windowManager = GetParam();
    ASSERT_TRUE(ToolInstalled("Xvfb", "xvfb"));
    ASSERT_TRUE(ToolInstalled("import", "imagemagick"));

    const std::optional<int> number = StartXvfb(server_, Clock::now() + 20s);
    ASSERT_TRUE(number.has_value()) << "Xvfb did not start";
    const std::string displayName = ":" + std::to_string(*number);

    Display* display = OpenTestDisplay(displayName);
    ASSERT_NE(display, nullptr) << displayName;

    if (windowManager != "none") {
        ASSERT_TRUE(ToolInstalled(windowManager, windowManager));
        ASSERT_TRUE(manager_.Start({windowManager}, {{"DISPLAY", displayName}}));
        // A window manager is in charge once it redirects the root's structure requests.
        const auto deadline = Clock::now() + 20s;
        XWindowAttributes root{};
        while (XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
               !(root.all_event_masks & SubstructureRedirectMask) && manager_.Running() &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(root.all_event_masks & SubstructureRedirectMask) << windowManager;
    }

    // No search runs here; the bundled service it starts serves the sample registry.
    ASSERT_TRUE(vorquel_.Start(
        {program},
        {{"DISPLAY", displayName}, {"QT_QPA_PLATFORM", "xcb"}, {"VORQUEL_OFFLINE", "1"}}));
    const Window window = AwaitWindow(display, kTitle, Clock::now() + 30s);
    ASSERT_NE(window, 0u) << "no window titled " << kTitle;
    ASSERT_TRUE(server_.Running()) << "Xvfb ended";
    if (windowManager != "none") {
        // The frame measured below is the window manager's: it must still be there.
        ASSERT_TRUE(manager_.Running()) << windowManager << " ended";
    }

    // The outer size holds the frame where there is one; the client area is what is left.
    const QRect expected(50, 50, 447, 379);
    QRect outer = OuterRect(display, window);
    const auto placedDeadline = Clock::now() + 15s;
    while (outer != expected && Clock::now() < placedDeadline) {
        std::this_thread::sleep_for(20ms);
        outer = OuterRect(display, window);
    }
    EXPECT_EQ(outer, expected);
    XWindowAttributes client;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &client));
    if (windowManager == "none") {
        EXPECT_EQ(QSize(client.width, client.height), QSize(447, 379));
    } else {
        EXPECT_LT(client.width, 447);
        EXPECT_LT(client.height, 379);
    }
    const auto icons = IconSizes(display, window);
    EXPECT_TRUE(icons.count({16, 16})) << "no 16x16 icon";
    EXPECT_TRUE(icons.count({48, 48})) << "no 48x48 icon";

    // Painted once the red progress label shows.
    const auto paintDeadline = Clock::now() + 15s;
    while (RedPixels(display, window) == 0 && Clock::now() < paintDeadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(RedPixels(display, window), 0) << "the window was never painted";

    const std::string shot = std::string(binDir) + "/../x11-smoke-" + windowManager + ".png";
    Child import;
    ASSERT_TRUE(import.Start({"import", "-window", "root", shot}, {{"DISPLAY", displayName}}));
    const std::optional<int> importStatus = import.WaitForExit(Clock::now() + 30s);
    ASSERT_TRUE(importStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*importStatus) && WEXITSTATUS(*importStatus) == 0);
    const QImage picture(QString::fromStdString(shot));
    EXPECT_EQ(picture.size(), QSize(kScreenWidth, kScreenHeight));
    EXPECT_EQ(picture.pixelColor(10, 400), QColor(Qt::black));             // the bare root window
    EXPECT_NE(picture.pixelColor(50 + 440, 50 + 200), QColor(Qt::black));  // the window

    SendDeleteWindow(display, window);
    const std::optional<int> status = vorquel_.WaitForExit(Clock::now() + 15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Frame, RealX, testing::Values("none", "twm"));

}  // namespace
