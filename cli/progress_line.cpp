/*
 * Builds a one-line progress display and draws it on a terminal descriptor, redrawing it in place
 * with a carriage return and an erase-to-end-of-line escape. ProgressText gives the counts, the
 * rate and an estimate of the time left. ProgressLine draws or erases the line, and it stops
 * drawing for good once a write fails.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vorquel::cli {
namespace {

std::string Duration(long long seconds) {
    char text[48];
    // Example: 3725 seconds is "1h 02m", 125 is "2m 05s", and 42 is "42s".
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lldh %02lldm", seconds / 3600, seconds % 3600 / 60);
    } else if (seconds >= 60) {
        std::snprintf(text, sizeof text, "%lldm %02llds", seconds / 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%llds", seconds);
    }
    return text;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, std::size_t free,
                         std::chrono::steady_clock::duration elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " done, " +
                       std::to_string(free) + " free";
    // There is no rate or estimate before the first result or before time has passed, which also
    // keeps rate from being zero in the division below.
    if (done == 0 || seconds <= 0) {
        return text;
    }
    double rate = static_cast<double>(done) / seconds;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%.1f/s", rate);
    text += ", ";
    text += rateText;
    if (done < total) {
        // The time left is the remaining count over the average rate, rounded: 100 done in 50 s
        // with 300 in all gives 200 / 2 = 100 s, shown as "1m 40s left".
        auto left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
        text += ", " + Duration(left) + " left";
    }
    return text;
}

void ProgressLine::Draw(const std::string& text) {
    if (!enabled_) {
        return;
    }
    // Back to the line's start, the text, and the rest of the line cleared.
    Write("\r" + text + "\x1b[K");
    shown_ = true;
}

void ProgressLine::Erase() {
    if (enabled_ && shown_) {
        Write("\r\x1b[K");
        shown_ = false;
    }
}

void ProgressLine::Write(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes or any error other than EINTR turns the line off instead of
        // retrying.
        if (n <= 0) {
            enabled_ = false;  // the terminal went away; no more progress
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int TerminalRows(int fd) {
    if (!isatty(fd)) {
        return 0;
    }
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        return 24;  // a terminal that does not say: the classic height
    }
    return size.ws_row;
}

}  // namespace vorquel::cli
