#include "cli/check_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "availability/engine_assembly.h"
#include "availability/names/name_pattern.h"
#include "cli/name_feed.h"
#include "cli/name_input.h"
#include "cli/pace_text.h"
#include "cli/progress_line.h"
#include "cli/result_stream.h"
#include "cli/result_writer.h"
#include "cli/run_size.h"
#include "cli/suffix_presets.h"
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

// Takes SIGINT, SIGTERM and SIGHUP (a closed terminal or SSH session) on a
// thread of its own. The signals are blocked before any other thread starts,
// so every thread inherits the mask and no thread is ended by the default
// action; the first signal stops the run, a second ends the process at once.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, signal);
        }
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
            // Sent to the waiting thread alone, which sees finished_ and ends.
            pthread_kill(thread_.native_handle(), SIGTERM);
            thread_.join();
        }
    }

  private:
    sigset_t set_{};
    std::thread thread_;
    std::atomic<int> caught_{0};
    std::atomic<bool> finished_{false};
};

// Standard output, written whole; once it fails (a closed pipe, a full disk,
// a closed descriptor) nothing more is written.
class Output {
  public:
    bool Write(const std::string& text) {
        if (broken_ || text.empty()) {
            return !broken_;
        }
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            broken_ = true;
            // A reader that went away (`| head`) needs no message; the exit
            // status tells a script.
            if (errno != EPIPE) {
                Complain(std::string("cannot write the results: ") + std::strerror(errno));
            }
        }
        return !broken_;
    }
    bool Broken() const { return broken_; }

    // A pipe whose reader has gone shows POLLERR on its writing end: seen
    // between rows too, while nothing is ready to be written.
    bool ReaderGone() {
        pollfd out{STDOUT_FILENO, 0, 0};
        if (!broken_ && poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) {
            broken_ = true;
        }
        return broken_;
    }

  private:
    bool broken_ = false;
};

bool NoColour() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
}

// The patterns of --gen, read; false and a message pointing at the fault.
bool ReadPatterns(const std::vector<std::string>& texts,
                  std::vector<availability::NamePattern>* patterns) {
    for (const std::string& text : texts) {
        availability::PatternError error;
        std::optional<availability::NamePattern> pattern =
            availability::NamePattern::Parse(text, &error);
        if (!pattern) {
            Complain("--gen " + availability::DescribePatternError(text, error));
            return false;
        }
        if (pattern->UnreadableWordLines() > 0) {
            Complain("--gen " + text + ": " + std::to_string(pattern->UnreadableWordLines()) +
                     " lines of its word files are neither UTF-8 nor GBK and are left out");
        }
        if (pattern->OverlongWordLines() > 0) {
            Complain("--gen " + text + ": " + std::to_string(pattern->OverlongWordLines()) +
                     " lines of its word files are longer than any domain name and are left out");
        }
        patterns->push_back(std::move(*pattern));
    }
    return true;
}

// --count: the known size, and the lists read through and counted.
int CountOnly(const std::vector<std::string>& suffixes, RunSize size, NameFeed* lists) {
    InputName name;
    while (lists->Next(&name)) {
        CountListName(&size, ExpandNames({name}, suffixes).size());
    }
    if (!lists->Error().empty()) {
        Complain(lists->Error());
        return kExitBadInput;
    }
    size.lists.clear();
    return WriteStandardOutput(DescribeRunSize(size) + "\n") ? kExitAllDecided : kExitWriteFailed;
}

// The engine of a run, its start-up line said with -v; nullptr and the exit
// status when it cannot start.
std::unique_ptr<availability::Engine> StartEngine(const CheckOptions& options, int* exitCode) {
    std::string summary;
    std::string error;
    std::unique_ptr<availability::Engine> engine =
        availability::MakeEngine(options.engine, &summary, &error);
    if (!engine) {
        Complain(error);
        // A stop signal that cut a start-up wait short (a locked cache file)
        // ends the run as a stop, not as bad input.
        int stopped = PendingStopSignal();
        *exitCode = stopped != 0 ? 128 + stopped : kExitBadInput;
        return nullptr;
    }
    if (options.engine.offlineRegistry && !options.engine.firstLiveOption.empty()) {
        Complain(options.engine.firstLiveOption + " changes nothing with --offline");
    }
    if (options.verbose) {
        Complain(summary);
    }
    return engine;
}

// A table's domain column, as wide as the widest domain of the arguments and
// at least this: rows are written before the rest of a list is read.
constexpr std::size_t kStreamedDomainColumns = 24;

}  // namespace

int RunCheck(const CheckOptions& options) {
    std::vector<std::string> lists = options.files;
    if (options.names.empty() && lists.empty() && options.patterns.empty()) {
        if (isatty(STDIN_FILENO)) {
            Complain(
                "no names given: name them, give --gen PATTERN, -f FILE or a list on "
                "standard input (see --help)");
            return kExitBadInput;
        }
        lists.emplace_back("-");
    }
    std::vector<availability::NamePattern> patterns;
    if (!ReadPatterns(options.patterns, &patterns)) {
        return kExitBadInput;
    }
    // --tld all is known only once the engine has read its RDAP bootstrap and
    // WHOIS table, so then the engine starts before anything is counted.
    std::vector<std::string> suffixes = options.suffixes;
    std::optional<StopSignals> signals;
    std::unique_ptr<availability::Engine> engine;
    int exitCode = kExitBadInput;
    if (options.allCoveredSuffixes) {
        if (!options.countOnly) {
            signals.emplace();  // before the engine starts its threads
        }
        engine = StartEngine(options, &exitCode);
        if (!engine) {
            return exitCode;
        }
        if (!AddCoveredSuffixes(*engine, &suffixes)) {
            Complain("--tld all: no registry source covers any suffix in this mode");
            return kExitBadInput;
        }
    }
    RunSize size = KnownRunSize(options.names, patterns, lists, suffixes);
    if (options.countOnly) {
        NameFeed listsAlone({}, lists, {}, Complain);
        std::string error;
        if (!listsAlone.Open(&error)) {
            Complain(error);
            return kExitBadInput;
        }
        return CountOnly(suffixes, std::move(size), &listsAlone);
    }
    if (size.domains > kDomainsWithoutYes && !options.yes) {
        Complain("this run has " + DescribeRunSize(size) + ", more than " +
                 std::to_string(kDomainsWithoutYes) +
                 " domains: give --yes to check them all (--count only counts them)");
        return kExitBadInput;
    }
    NameFeed feed(options.names, lists, std::move(patterns), Complain);
    {
        std::string error;
        if (!feed.Open(&error)) {
            Complain(error);
            return kExitBadInput;
        }
    }

    WriterSettings writing;
    bool stdoutTerminal = isatty(STDOUT_FILENO) != 0;
    writing.format = options.format.value_or(
        options.freeOnly ? OutputFormat::FreeList
                         : (stdoutTerminal ? OutputFormat::Table : OutputFormat::Text));
    writing.freeOnly = options.freeOnly;
    writing.colour = writing.format == OutputFormat::Table && stdoutTerminal && !NoColour();
    writing.domainColumns = kStreamedDomainColumns;
    for (const std::string& argument : options.names) {
        for (const DomainRow& row : ExpandNames({ReadNameArgument(argument)}, suffixes)) {
            writing.domainColumns =
                std::max(writing.domainColumns, DisplayWidth(Printable(row.domain)));
        }
    }

    if (!signals) {
        signals.emplace();  // before the engine starts its threads
    }
    if (!engine) {
        engine = StartEngine(options, &exitCode);
        if (!engine) {
            return exitCode;
        }
    }

    Complain(DescribeRunSize(size));  // how much is coming, before the first check

    ResultStream board(options.orderDone ? ResultOrder::Done : ResultOrder::Input);
    std::stop_source stop;
    signals->Start([&stop](int) { stop.request_stop(); });

    // Reads the names as the board has room and hands each new domain to the
    // engine; after a stop, what is not read yet stays unread.
    std::string readError;
    std::jthread submitter([&] {
        availability::Engine::BatchOptions batch;
        batch.onDecided = [&board](const availability::Decision& d) { board.OnDecided(d); };
        batch.stop = stop.get_token();
        availability::Engine::Stream stream = engine->Open(kDefaultResultWindow, std::move(batch));
        InputName name;
        while (!stop.stop_requested() && feed.Next(&name)) {
            for (DomainRow& row : ExpandNames({name}, suffixes)) {
                if (std::optional<availability::DomainQuery> query =
                        board.Push(std::move(row), stop.get_token())) {
                    stream.Add(std::move(*query));
                }
            }
        }
        readError = feed.Error();
        stream.Close();
        board.EndOfInput();
        stream.Wait();
    });

    ResultWriter writer(writing);
    Output output;
    int rowsOnScreen = TerminalRows(STDERR_FILENO);
    // Lists are not counted ahead: their progress counts the rows read so far.
    bool sizeKnown = size.lists.empty();
    ProgressLine progress(
        STDERR_FILENO,
        rowsOnScreen > 0 && (!sizeKnown || size.domains > static_cast<std::size_t>(rowsOnScreen)));
    SteadyClock::time_point started = SteadyClock::now();
    SteadyClock::time_point drawn{};
    auto drawProgress = [&](bool now) {
        SteadyClock::time_point t = SteadyClock::now();
        if (progress.Enabled() && (now || t - drawn >= kProgressInterval)) {
            std::string text =
                ProgressText(board.Decided(), sizeKnown ? size.domains : board.Rows(),
                             board.FreeSoFar(), t - started);
            // The registry server that holds the run up, when one does.
            if (std::string holdUp = PaceHoldUp(engine->PaceReport()); !holdUp.empty()) {
                text += "; " + holdUp;
            }
            progress.Draw(text);
            drawn = t;
        }
    };

    // Nobody reads the rest: no more registry queries, no more work.
    auto giveUp = [&] {
        board.Abandon();
        stop.request_stop();
    };
    if (!output.Write(writer.Begin())) {
        giveUp();
    }
    drawProgress(true);
    bool anyUnknown = false;
    bool anyInvalid = false;
    while (!board.AllTaken() && !output.Broken()) {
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
                giveUp();
                break;
            }
            drawProgress(stdoutTerminal);
        } else if (output.ReaderGone()) {
            giveUp();
            break;
        } else {
            drawProgress(false);
        }
    }
    progress.Erase();
    if (!output.Broken()) {
        output.Write(writer.End());
    }

    submitter.join();
    signals->Finish();
    // Who was asked how much, on a terminal (where the progress line named
    // who held the run up) or when asked for.
    if (options.verbose || rowsOnScreen > 0) {
        for (const std::string& line : PaceSummary(engine->PaceReport())) {
            Complain(line);
        }
    }
    engine.reset();  // joins the workers and closes the cache file

    if (std::uint64_t skipped = feed.SkippedGenerated(); skipped > 0) {
        Complain(std::to_string(skipped) +
                 " names the patterns spell are no valid label (a '-' at an end, too long) "
                 "and were skipped");
    }
    if (!readError.empty()) {
        Complain(readError);
        return kExitBadInput;
    }

    if (signals->Caught() != 0) {
        return 128 + signals->Caught();
    }
    if (output.Broken()) {
        return kExitWriteFailed;
    }
    if (anyInvalid || feed.SkippedListLines() > 0) {
        return kExitBadInput;
    }
    if (anyUnknown) {
        return kExitSomeUnknown;
    }
    return kExitAllDecided;
}

bool StandardStreamsUsable() {
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
        // Taken by /dev/null too, so that nothing else opens on it.
        open("/dev/null", O_WRONLY);
        Complain("standard output is closed: the results cannot be written");
        return false;
    }
    return true;
}

bool WriteStandardOutput(std::string_view text) {
    Output output;
    return output.Write(std::string(text));
}

void IgnoreStraySignals() {
    for (int signal : {SIGUSR1, SIGUSR2, SIGPIPE}) {
        std::signal(signal, SIG_IGN);
    }
}

}  // namespace vorquel::cli
