// The progress line a long run shows on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vorquel::cli {

// "1200/30000 done, 85 free, 41.3/s, 11m 37s left": the rate from the time
// so far, the time left at that rate (none before the first answer).
std::string ProgressText(std::size_t done, std::size_t total, std::size_t free,
                         std::chrono::steady_clock::duration elapsed);

// Draws the line in place on a terminal and erases it. Does nothing when
// disabled (standard error is not a terminal, or the list fits the screen).
class ProgressLine {
  public:
    ProgressLine(int fd, bool enabled) : fd_(fd), enabled_(enabled) {}
    ~ProgressLine() { Erase(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Enabled() const { return enabled_; }
    void Draw(const std::string& text);
    // Removes the line (before other output, and at the end).
    void Erase();

  private:
    void Write(const std::string& bytes);

    int fd_;
    bool enabled_;
    bool shown_ = false;
};

// The rows of the terminal on fd, or 0 when it is not one.
int TerminalRows(int fd);

}  // namespace vorquel::cli
