// vorquel-checkd: the check service the window program asks which domains are free.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "availability/engine_assembly.h"
#include "runtime/out_of_memory.h"
#include "runtime/stop_signal.h"
#include "service/cidr.h"
#include "service/engine_source.h"
#include "service/open_file_budget.h"
#include "service/options.h"
#include "service/pace_log.h"
#include "service/server.h"
#include "service/service_token.h"

namespace {

constexpr int kUsageError = 2;

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vorquel-checkd: %s\n", message.c_str());
    return code;
}

}  // namespace

static int RunCheckd(int argc, char** argv) {
    using namespace vorquel::checkd;
    namespace availability = vorquel::availability;
    // A write to a client that left fails instead of ending the process; a
    // stray SIGUSR1 or SIGUSR2 must not end it at all.
    for (int ignored : {SIGPIPE, SIGUSR1, SIGUSR2}) {
        std::signal(ignored, SIG_IGN);
    }
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        return Fail(kUsageError, error + " (see --help)");
    }
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    const availability::EngineOptions& engineOptions = options.engine;

    // The stop signals are taken by sigwait below. Blocked before any thread
    // exists (the server's, or those a source starts), so every thread
    // inherits the mask and none of them is ended by the default action.
    // SIGHUP is the terminal or SSH session that started the service going
    // away: forms in flight still get their pages.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stopSignals, stop);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string summary;
    std::unique_ptr<availability::Engine> engine =
        availability::MakeEngine(engineOptions, &summary, &error);
    if (!engine) {
        // A stop signal that cut a start-up wait short (a locked cache file)
        // ends the service as a stop, not as a bad argument.
        int stopped = vorquel::PendingStopSignal();
        return Fail(stopped != 0 ? 128 + stopped : kUsageError, error);
    }
    std::fprintf(stderr, "vorquel-checkd: %s\n", summary.c_str());

    ServerConfig config;
    config.host = options.listenHost;
    config.port = options.listenPort;
    std::string note;
    config.connectionLimit = FitConnectionsToOpenFileLimit(options.maxConnections, &note);
    if (!note.empty()) {
        std::fprintf(stderr, "vorquel-checkd: %s\n", note.c_str());
    }
    config.idleTimeoutSeconds = options.idleTimeoutSeconds;
    config.headerDeadline = config.bodyDeadline =
        std::chrono::seconds(options.requestTimeoutSeconds);
    // One write(2) per line, no stdio lock held across the system call: under
    // load the connection threads would otherwise queue on stderr's lock.
    auto write = [](const std::string& line) {
        std::string out = line + '\n';
        for (std::size_t done = 0; done < out.size();) {
            ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    };
    PaceLog paceLog([&engine] { return engine->PaceReport(); }, write);
    auto log = [&write, &paceLog](const std::string& line) {
        write(line);
        paceLog.Tick();
    };
    config.log = log;
    config.engine = engine.get();
    config.clientNamesPerMinute = options.clientNamesPerMinute;
    ParseCidrList(options.formClients, &config.access.formClients, &error);  // checked already
    const bool loopback = ListensOnLoopback(options.listenHost);
    bool tokenMade = false;
    if (!loopback && !LoadToken(options.tokenFile, &config.access.token, &tokenMade, &error)) {
        return Fail(kUsageError, error);
    }
    EngineSource source(*engine, engineOptions.pageTimeout, log);
    CheckServer server(source, config);
    if (!server.Start(&error)) {
        return Fail(1, error);
    }
    std::printf("listening on %s\n", server.Address().c_str());
    std::fflush(stdout);
    if (loopback) {
        std::fprintf(stderr, "vorquel-checkd: the page: http://%s/ (loopback only)\n",
                     server.Address().c_str());
    } else {
        // The one place the token is shown: whoever started the service
        // passes this address on to the people who may use it.
        std::fprintf(stderr,
                     "vorquel-checkd: the page, for clients off loopback with the token%s: "
                     "http://%s/?token=%s\n",
                     tokenMade ? " (made now)" : "", server.Address().c_str(),
                     config.access.token.c_str());
        std::string networks = DescribeNetworks(config.access.formClients);
        std::fprintf(stderr, "vorquel-checkd: the window's form answers loopback%s\n",
                     networks.empty() ? " only (--form-clients names networks)"
                                      : (" and " + networks).c_str());
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "vorquel-checkd: %s, stopping\n",
                 signal == SIGTERM  ? "SIGTERM"
                 : signal == SIGHUP ? "SIGHUP"
                                    : "SIGINT");
    // No more registry queries: every waiting form is answered at once with
    // what is decided, the rest unchecked; then the server drains quickly.
    // The engine's end closes the cache, whose writer puts every decided
    // answer still pending into the file first.
    engine->Stop();
    server.Drain(std::chrono::milliseconds(1500));
    server.Stop();
    engine.reset();
    return 0;
}

int main(int argc, char** argv) {
    constexpr const char* kProgram = "vorquel-checkd";
    vorquel::ExitWhenMemoryRunsOut(kProgram);
    try {
        return RunCheckd(argc, argv);
    } catch (const std::bad_alloc&) {
        return vorquel::ReportMemoryExhausted(kProgram);
    }
}
