// Runs the real vorquel-check for a test: with its standard streams on pipes
// (standard output readable while it runs), or on a pseudo-terminal. Every
// run gets HOME and XDG_CACHE_HOME in a fresh temporary folder, so the
// default cache never reaches the user's own; the tests give --offline FILE
// or point every layer at loopback (a DNS or RDAP layer a live run names no
// server for is switched off: loopback_guard.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vorquel::cli::testing {

using Clock = std::chrono::steady_clock;

// VORQUEL_BIN_DIR + "/vorquel-check".
std::string CheckPath();
// The bundled sample registry as the build lays it out.
std::string SampleRegistryPath();

// A folder of this test's own, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    // Writes a file in the folder and gives its path.
    std::string Write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

struct CheckExit {
    bool exited = false;  // false: still running at the deadline (then killed), or killed
    int code = -1;
    std::string out;  // on a terminal: everything the terminal showed
    std::string err;
};

struct CheckSetup {
    CheckSetup(std::vector<std::string> arguments, std::string standardInput = {})
        : args(std::move(arguments)), input(std::move(standardInput)) {}

    std::vector<std::string> args;
    std::string input;           // written to standard input, then closed
    bool keepInputOpen = false;  // standard input stays open after the input, until CloseInput
    bool terminal = false;       // every stream on one pseudo-terminal
    bool errorToPipe = false;    // with terminal: standard error on a pipe instead
    // Without terminal: standard output on a pipe the test reads, on
    // /dev/full (every write fails: a full disk), or closed.
    enum class Output { Pipe, DevFull, Closed } output = Output::Pipe;
    unsigned short rows = 10;                              // the terminal's size
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
};

class CheckProcess {
  public:
    explicit CheckProcess(const CheckSetup& setup);
    ~CheckProcess();  // SIGKILL and reap if still running
    CheckProcess(const CheckProcess&) = delete;
    CheckProcess& operator=(const CheckProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads standard output until it holds n lines or the deadline passes.
    bool AwaitLines(std::size_t n, Clock::time_point deadline);
    const std::string& OutSoFar() const { return out_; }
    // Reads until standard error holds text or the deadline passes.
    bool AwaitError(const std::string& text, Clock::time_point deadline);
    // Closes the reading end of standard output, as `head` does once it has
    // what it wants.
    void CloseOutput();
    void Signal(int signal);
    // Ends standard input (kept open by keepInputOpen).
    void CloseInput();
    // Reads the rest and reaps the process, killing it at the deadline.
    CheckExit Finish(Clock::time_point deadline);

  private:
    // Reads what is there from both streams, waiting at most until the deadline.
    bool Pump(Clock::time_point deadline);

    TempFolder home_;
    pid_t pid_ = -1;
    int outFd_ = -1;  // standard output (or the terminal)
    int errFd_ = -1;
    int inFd_ = -1;  // standard input's write end while kept open
    std::string out_;
    std::string err_;
};

// Runs to the end with a deadline.
CheckExit RunCheck(const CheckSetup& setup,
                   std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace vorquel::cli::testing
