// A private X server for tests that drive the real program: child processes,
// Xvfb on a display number of its own choosing, finding a top-level window by
// its title, and closing it the way a window manager's close button does.
#pragma once

// Xlib's macros (Status, None, CursorShape) break Qt and GoogleTest headers:
// include those before this file.
#include <gtest/gtest.h>
#include <QRect>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vorquel::x11 {

using Clock = std::chrono::steady_clock;

// A child process that is ended (SIGTERM) and reaped when it goes out of scope.
// Its stderr is kept in a file, so that a failing test can show what it said.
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
        if (!stderrPath_.empty()) {
            unlink(stderrPath_.c_str());
        }
    }

    // Starts argv[0] found on PATH, with the environment changed by `set`
    // (name, value) and stripped of the names in `unset` (and of WAYLAND_DISPLAY).
    // With `folder` set, the child starts in that folder.
    bool Start(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& set,
               const std::vector<int>& closeInChild = {}, const std::string& folder = std::string(),
               const std::vector<std::string>& unset = {}) {
        name_ = argv.empty() ? std::string() : argv[0];
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "WAYLAND_DISPLAY";
            for (const auto& [n, v] : set) {
                replaced = replaced || n == name;
            }
            for (const std::string& n : unset) {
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

        if (stderrPath_.empty()) {
            std::string pattern = "/tmp/vorquel-child-stderr-XXXXXX";
            const int fd = mkstemp(pattern.data());
            if (fd >= 0) {
                close(fd);
                stderrPath_ = pattern;
            }
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : closeInChild) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        if (!folder.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        }
        if (!stderrPath_.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_TRUNC,
                                             0);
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
                status_ = status;
                return status;
            }
            if (Clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // True while the process runs; a process that ended is reaped and its status kept.
    bool Running() {
        if (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = status;
            }
        }
        return pid_ > 0;
    }

    pid_t Pid() const { return pid_; }

    // What the process wrote to stderr so far.
    std::string Stderr() const;

    // The program, whether it still runs (or how it ended), and its stderr: for
    // the message of a failed test. "" for a child never started.
    std::string Report();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string name_;
    std::string stderrPath_;
};

// Fails, naming the Debian package that brings it, when the tool is not on PATH.
::testing::AssertionResult ToolInstalled(const std::string& tool, const std::string& package);

// Starts Xvfb with a screen of the given size on a display number it picks
// itself, and waits until it accepts clients; the display number.
std::optional<int> StartXvfb(Child& server, Clock::time_point deadline, int screenWidth = 800,
                             int screenHeight = 600);

// Opens the display for a test that looks at other programs' windows: one of
// them may go away between listing the windows and asking about one (a
// message box closing), and the X error that follows must not end the test
// program (Xlib's own handler exits, and the exit can hang on its helpers).
// The call that met the vanished window fails as it returns; other errors go
// to Xlib's handler as before. Null when the display cannot be opened.
Display* OpenTestDisplay(const std::string& name);

// The viewable window with the given title among the root's children and
// their descendants (a window manager puts the program's window inside its frame).
Window FindWindow(Display* display, Window under, const std::string& title, int depth = 3);

// The outer rectangle of the window on the screen: its frame's, border included,
// when a window manager framed it; its own otherwise.
QRect OuterRect(Display* display, Window window);

// Waits for the window to be mapped, woken by the root window's structure events; 0 at the
// deadline.
Window AwaitWindow(Display* display, const std::string& title, Clock::time_point deadline);

// How many top-level windows are viewable now (a modal message box adds one).
int ViewableTopLevelCount(Display* display);

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
void SendDeleteWindow(Display* display, Window window);

}  // namespace vorquel::x11
