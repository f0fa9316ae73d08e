#include "cli/check_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "availability/engine_assembly.h"
#include "cli/name_input.h"
#include "cli/progress_line.h"
#include "cli/result_board.h"
#include "cli/result_writer.h"
#include "cli/terminal_text.h"
#include "runtime/stop_signal.h"

namespace vorquel::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the progress line is redrawn at most, and how long the output
// waits for the next row before it redraws anyway.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr auto kOutputWake = std::chrono::milliseconds(200);

void Complain(const std::string& message) {
    std::fprintf(stderr, "vorquel-check: %s\n", message.c_str());
}

// The whole content of a file ("-": standard input); false and why when it
// cannot be read.
bool ReadWhole(const std::string& path, std::string* content, std::string* error) {
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string shown = path == "-" ? "standard input" : path;
    if (fd < 0) {
        *error = "cannot read " + shown + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = "cannot read " + shown + ": " + std::strerror(EISDIR);
        if (fd != STDIN_FILENO) {
            close(fd);
        }
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = "cannot read " + shown + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        content->append(buffer, static_cast<std::size_t>(n));
    }
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    return ok;
}

// Takes SIGINT and SIGTERM on a thread of its own. The signals are blocked
// before any other thread starts, so every thread inherits the mask and no
// thread is ended by the default action; the first signal stops the run, a
// second ends the process at once.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);  // our own wake-up at the end
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~StopSignals() { Finish(); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    void Start(std::function<void(int)> onFirst) {
        thread_ = std::thread([this, onFirst = std::move(onFirst)] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set_, &signal) != 0 || finished_.load()) {
                    return;
                }
                if (signal == SIGUSR1) {
                    continue;
                }
                int expected = 0;
                if (!caught_.compare_exchange_strong(expected, signal)) {
                    _exit(128 + signal);
                }
                onFirst(signal);
            }
        });
    }

    // The signal that stopped the run, or 0.
    int Caught() const { return caught_.load(); }

    void Finish() {
        if (thread_.joinable()) {
            finished_.store(true);
            pthread_kill(thread_.native_handle(), SIGUSR1);
            thread_.join();
        }
    }

  private:
    sigset_t set_{};
    std::thread thread_;
    std::atomic<int> caught_{0};
    std::atomic<bool> finished_{false};
};

// Standard output, written whole; once it fails (a closed pipe) nothing more
// is written.
class Output {
  public:
    bool Write(const std::string& text) {
        if (broken_ || text.empty()) {
            return !broken_;
        }
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            broken_ = true;
            if (errno != EPIPE) {
                Complain(std::string("cannot write the results: ") + std::strerror(errno));
            }
        }
        return !broken_;
    }
    bool Broken() const { return broken_; }

  private:
    bool broken_ = false;
};

bool NoColour() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
}

}  // namespace

int RunCheck(const CheckOptions& options) {
    // The names, in input order: the arguments, then each file.
    std::vector<InputName> names;
    for (const std::string& name : options.names) {
        names.push_back(ReadNameArgument(name));
    }
    std::vector<std::string> files = options.files;
    if (names.empty() && files.empty()) {
        if (isatty(STDIN_FILENO)) {
            Complain(
                "no names given: name them, or give -f FILE or a list on standard input "
                "(see --help)");
            return kExitBadInput;
        }
        files.emplace_back("-");
    }
    for (const std::string& file : files) {
        std::string content;
        std::string error;
        if (!ReadWhole(file, &content, &error)) {
            Complain(error);
            return kExitBadInput;
        }
        std::vector<InputName> read = ReadNameList(content);
        names.insert(names.end(), std::make_move_iterator(read.begin()),
                     std::make_move_iterator(read.end()));
    }
    std::vector<DomainRow> rows = ExpandNames(names, options.suffixes);

    WriterSettings writing;
    bool stdoutTerminal = isatty(STDOUT_FILENO) != 0;
    writing.format = options.format.value_or(
        options.freeOnly ? OutputFormat::FreeList
                         : (stdoutTerminal ? OutputFormat::Table : OutputFormat::Text));
    writing.freeOnly = options.freeOnly;
    writing.colour = writing.format == OutputFormat::Table && stdoutTerminal && !NoColour();
    for (const DomainRow& row : rows) {
        writing.domainColumns =
            std::max(writing.domainColumns, DisplayWidth(Printable(row.domain)));
    }

    StopSignals signals;  // before the engine starts its threads
    std::signal(SIGPIPE, SIG_IGN);

    std::string summary;
    std::string error;
    std::unique_ptr<availability::Engine> engine =
        availability::MakeEngine(options.engine, &summary, &error);
    if (!engine) {
        Complain(error);
        // A stop signal that cut a start-up wait short (a locked cache file)
        // ends the run as a stop, not as bad input.
        int stopped = PendingStopSignal();
        return stopped != 0 ? 128 + stopped : kExitBadInput;
    }
    if (options.engine.offlineRegistry && !options.engine.firstLiveOption.empty()) {
        Complain(options.engine.firstLiveOption + " changes nothing with --offline");
    }
    if (options.verbose) {
        Complain(summary);
    }

    ResultBoard board(std::move(rows));
    std::stop_source stop;
    signals.Start([&stop](int) { stop.request_stop(); });

    std::jthread submitter([&] {
        availability::Engine::BatchOptions batch;
        batch.onDecided = [&board](const availability::Decision& d) { board.OnDecided(d); };
        batch.stop = stop.get_token();
        engine->Submit(board.Queries(), std::move(batch)).Wait();
    });

    ResultWriter writer(writing);
    Output output;
    int rowsOnScreen = TerminalRows(STDERR_FILENO);
    ProgressLine progress(
        STDERR_FILENO, rowsOnScreen > 0 && board.Rows() > static_cast<std::size_t>(rowsOnScreen));
    SteadyClock::time_point started = SteadyClock::now();
    SteadyClock::time_point drawn{};
    auto drawProgress = [&](bool now) {
        SteadyClock::time_point t = SteadyClock::now();
        if (progress.Enabled() && (now || t - drawn >= kProgressInterval)) {
            progress.Draw(
                ProgressText(board.Decided(), board.Rows(), board.FreeSoFar(), t - started));
            drawn = t;
        }
    };

    output.Write(writer.Begin());
    drawProgress(true);
    bool anyUnknown = false;
    bool anyInvalid = false;
    while (!board.AllTaken()) {
        std::vector<RowResult> ready = board.TakeReady(SteadyClock::now() + kOutputWake);
        if (!ready.empty()) {
            std::string text;
            for (const RowResult& row : ready) {
                anyUnknown = anyUnknown || row.outcome == Outcome::Unknown;
                anyInvalid = anyInvalid || row.outcome == Outcome::Invalid;
                text += writer.Row(row);
            }
            if (stdoutTerminal) {
                progress.Erase();  // the rows go where the line was
            }
            if (!output.Write(text)) {
                stop.request_stop();  // nobody reads the rest
            }
            drawProgress(stdoutTerminal);
        } else {
            drawProgress(false);
        }
    }
    progress.Erase();
    output.Write(writer.End());

    submitter.join();
    signals.Finish();
    engine.reset();  // joins the workers and closes the cache file

    if (signals.Caught() != 0) {
        return 128 + signals.Caught();
    }
    if (anyInvalid) {
        return kExitBadInput;
    }
    if (anyUnknown || output.Broken()) {
        return kExitSomeUnknown;
    }
    return kExitAllDecided;
}

}  // namespace vorquel::cli
