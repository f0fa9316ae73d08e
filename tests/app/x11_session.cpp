/*
 * Runs and inspects programs for tests on a private X server: child processes keep their stderr in
 * a file that `Report` summarizes with their end state, `StartXvfb` launches Xvfb and reads back
 * the display number it picked, and the remaining functions walk the X window tree. `FindWindow`
 * searches viewable windows by `_NET_WM_NAME` down to a depth, `AwaitWindow` repeats that search
 * until a deadline, and `OuterRect` climbs from a window to the root's child to measure its frame.
 * `OpenTestDisplay` installs a process-wide error handler once, so a window that vanishes
 * mid-query makes the Xlib call fail instead of ending the test.
 */
#include "tests/app/x11_session.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vorquel::x11 {

// Reads the whole file on each call, so the text covers everything written since `Start` truncated
// it; with no path or an unreadable file the stream fails and the result is empty.
std::string Child::Stderr() const {
    std::ifstream in(stderrPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Child::Report() {
    // `Start` sets `name_` even when the spawn fails, so an empty name means `Start` was never
    // called or was given an empty argv.
    if (name_.empty()) {
        return std::string();  // never asked to start
    }
    std::ostringstream out;
    out << name_;
    // Runs first because it reaps an ended child and stores `status_`, which the branches below
    // read; this is why `Report` is not const.
    if (Running()) {
        out << " (still running)";
    } else if (!status_) {
        out << " (never started)";
    } else if (WIFEXITED(*status_)) {
        out << " (exited with code " << WEXITSTATUS(*status_) << ")";
    } else if (WIFSIGNALED(*status_)) {
        out << " (ended by signal " << WTERMSIG(*status_) << ")";
    }
    const std::string text = Stderr();
    out << (text.empty() ? " wrote nothing to stderr" : " wrote to stderr:\n" + text);
    return out.str();
}

::testing::AssertionResult ToolInstalled(const std::string& tool, const std::string& package) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin:/bin.
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry means the current directory: "/usr/bin::/bin" tries /usr/bin/Xvfb,
        // ./Xvfb, then /bin/Xvfb.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + tool;
        // Only execute permission is checked; a file of that name without it is passed over and
        // the search goes on.
        if (access(candidate.c_str(), X_OK) == 0) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << tool << " is not installed: install the Debian package "
                                         << package << " (scripts/install-deps.sh does)";
}

std::optional<int> StartXvfb(Child& server, Clock::time_point deadline, int screenWidth,
                             int screenHeight) {
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    // With -displayfd, Xvfb picks a free display itself and writes its number, newline-terminated,
    // to the given descriptor once it listens; the read end is closed in the child so only this
    // process reads.
    const bool started =
        server.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                      std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24",
                      "-nolisten", "tcp"},
                     {}, {fds[0]});
    // The parent's copy of the write end must close, or an Xvfb that dies would never produce
    // end-of-file here and the loop would wait out the deadline.
    close(fds[1]);
    std::string text;
    while (started && text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The remaining time is recomputed on each pass, so partial reads together stay within the
        // deadline; a timeout or a poll error ends the wait.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[32];
        // The number can arrive in pieces, such as "9" then "9\n", so bytes are appended until a
        // newline shows up.
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;  // the server ended without naming a display
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // A failed start, a timeout or end-of-file without a newline all land here; digits with no
    // newline are not used.
    if (text.find('\n') == std::string::npos) {
        return std::nullopt;
    }
    // `atoi` stops at the newline: "99\n" gives 99.
    return std::atoi(text.c_str());
}

namespace {

std::string WindowName(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    // Asks for up to 1024 32-bit units of a UTF8_STRING; a window without the property leaves
    // `data` null and the name empty.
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

}  // namespace

// The viewable window with the given title among the root's children and
// their descendants (a window manager puts the program's window inside its frame).
Window FindWindow(Display* display, Window under, const std::string& title, int depth) {
    // `depth` bounds the recursion (3 by default); at 0 nothing is queried and 0 is returned.
    // Under a reparenting manager the client sits at depth 2: root, frame, client.
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (depth > 0 && XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            // An unviewable window is skipped together with its whole subtree, because the descent
            // happens only inside this check.
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = WindowName(display, children[i]) == title
                            ? children[i]
                            : FindWindow(display, children[i], title, depth - 1);
            }
        }
    }
    // XQueryTree may leave `children` null when there are none.
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The outer rectangle of the window on the screen: its frame's, border included,
// when a window manager framed it; its own otherwise.
QRect OuterRect(Display* display, Window window) {
    // Climbs until the parent is the root, so `top` is the manager's frame when one reparented the
    // window and the window itself otherwise; if the window is gone, the query fails and an empty
    // rectangle is returned.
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
    // x and y of a root child are screen coordinates of the border's outer corner, and width and
    // height exclude the border: 400 wide with border 2 gives 404.
    return QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
}

// Waits for the window to be mapped, woken by the root window's structure events.
Window AwaitWindow(Display* display, const std::string& title, Clock::time_point deadline) {
    // Selecting structure events on the root makes every top-level map send data that wakes the
    // poll below; XSync gets the selection to the server before the first search, so a map right
    // after it is not missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    for (;;) {
        if (Window w = FindWindow(display, DefaultRootWindow(display), title)) {
            return w;
        }
        // XPending moves waiting bytes off the socket into Xlib's queue, so the next poll waits
        // only for newer data; the events themselves are dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked after a search, so even a deadline already past gets one search.
        if (left.count() <= 0) {
            return 0;
        }
        // New structure events, or at the latest every 100 ms for a property set after mapping.
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        // The poll's result is not needed: either way the loop searches again.
        poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

void SendDeleteWindow(Display* display, Window window) {
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW and a timestamp is what a window
    // manager's close button sends.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window; XFlush is needed because Xlib buffers requests and no reply is awaited here.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

namespace {

// The handler Xlib had before; null also means ours is not installed yet, which keeps a second
// install from saving `IgnoreVanishedWindows` here and calling itself.
XErrorHandler gXlibHandler = nullptr;

int IgnoreVanishedWindows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        return 0;
    }
    // With no earlier handler, other errors are dropped as well.
    return gXlibHandler != nullptr ? gXlibHandler(display, error) : 0;
}

}  // namespace

Display* OpenTestDisplay(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    // Installed only after a successful open, so a failed open leaves a later call free to install
    // it; Xlib's handler is process-wide and covers every display.
    if (display != nullptr && gXlibHandler == nullptr) {
        gXlibHandler = XSetErrorHandler(IgnoreVanishedWindows);
    }
    return display;
}

int ViewableTopLevelCount(Display* display) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    int viewable = 0;
    // Only the root's direct children count, so under a reparenting manager each frame is counted
    // once; override-redirect windows such as menus and tooltips are left out.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && !attributes.override_redirect) {
                ++viewable;
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return viewable;
}

}  // namespace vorquel::x11
