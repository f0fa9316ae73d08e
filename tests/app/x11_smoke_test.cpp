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

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << "x" << r.height() << ")";
}
void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << "x" << s.height();
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kTitle = "Vorquel域名搜索器-免费版";
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
// 标签4 "已处理:" (red) in the window's client area.
constexpr int kRedLabelLeft = 260, kRedLabelTop = 309, kRedLabelWidth = 172, kRedLabelHeight = 16;

// A child process that is ended (SIGTERM) and reaped when it goes out of scope.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts argv[0] found on PATH, with the environment changed by `set`
    // (name, value) and stripped of the names in `unset`.
    bool Start(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& set,
               const std::vector<int>& closeInChild = {}, bool quiet = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "WAYLAND_DISPLAY";
            for (const auto& [n, v] : set) {
                replaced = replaced || n == name;
            }
            if (!replaced) {
                env.push_back(entry);
            }
        }
        for (const auto& [n, v] : set) {
            env.push_back(n + "=" + v);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : closeInChild) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
        }
        return rc == 0;
    }

    // The exit status once the process ended by the deadline; nothing otherwise.
    std::optional<int> WaitForExit(Clock::time_point deadline) {
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return status;
            }
            if (Clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

// Starts Xvfb on a display number it picks itself and waits until it accepts clients.
std::optional<int> StartXvfb(Child& server, Clock::time_point deadline) {
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    const bool started =
        server.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                      std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                      "-nolisten", "tcp"},
                     {}, {fds[0]});
    close(fds[1]);
    std::string text;
    while (started && text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;  // the server ended without naming a display
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
        return std::nullopt;
    }
    return std::atoi(text.c_str());
}

std::string WindowName(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return name;
}

// The viewable window with the given title among the root's children and
// their descendants (a window manager puts the program's window inside its frame).
Window FindWindow(Display* display, Window under, const std::string& title, int depth = 3) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (depth > 0 && XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = WindowName(display, children[i]) == title
                            ? children[i]
                            : FindWindow(display, children[i], title, depth - 1);
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The outer rectangle of the window on the screen: its frame's, border included,
// when a window manager framed it; its own otherwise.
QRect OuterRect(Display* display, Window window) {
    Window top = window;
    for (;;) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top, &root, &parent, &children, &count)) {
            return QRect();
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root) {
            break;
        }
        top = parent;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, top, &a)) {
        return QRect();
    }
    return QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
}

// Waits for the window to be mapped, woken by the root window's structure events.
Window AwaitWindow(Display* display, const std::string& title, Clock::time_point deadline) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    for (;;) {
        if (Window w = FindWindow(display, DefaultRootWindow(display), title)) {
            return w;
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return 0;
        }
        // New structure events, or at the latest every 100 ms for a property set after mapping.
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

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

void SendDeleteWindow(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Runs the program without a window manager and under twm, a reparenting one
// that draws a frame with a title bar and a border.
class RealX : public testing::TestWithParam<const char*> {};

TEST_P(RealX, WindowOpensShowsItselfAndClosesByItsFrameWithExitCodeZero) {
    const char* binDir = std::getenv("VORQUEL_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const std::string program = std::string(binDir) + "/vorquel";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    const std::string windowManager = GetParam();

    Child server;
    const std::optional<int> number = StartXvfb(server, Clock::now() + 20s);
    ASSERT_TRUE(number.has_value()) << "Xvfb did not start (install the xvfb package)";
    const std::string displayName = ":" + std::to_string(*number);

    Display* display = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display, nullptr) << displayName;

    Child manager;
    if (windowManager != "none") {
        // twm complains on stderr about every charset its default fonts lack.
        ASSERT_TRUE(manager.Start({windowManager}, {{"DISPLAY", displayName}}, {}, true));
        // A window manager is in charge once it redirects the root's structure requests.
        const auto deadline = Clock::now() + 20s;
        XWindowAttributes root{};
        while (XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
               !(root.all_event_masks & SubstructureRedirectMask) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(root.all_event_masks & SubstructureRedirectMask) << windowManager;
    }

    Child vorquel;
    ASSERT_TRUE(vorquel.Start({program}, {{"DISPLAY", displayName}, {"QT_QPA_PLATFORM", "xcb"}}));
    const Window window = AwaitWindow(display, kTitle, Clock::now() + 30s);
    ASSERT_NE(window, 0u) << "no window titled " << kTitle;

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
    const std::optional<int> status = vorquel.WaitForExit(Clock::now() + 15s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after WM_DELETE_WINDOW";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Frame, RealX, testing::Values("none", "twm"));

}  // namespace
