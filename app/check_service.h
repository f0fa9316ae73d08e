// The check service the window program brings along. With no check host
// configured (VORQUEL_CHECK_HOST unset or empty), vorquel starts the bundled
// vorquel-checkd on a free loopback port, points its checks at it and stops it
// when the window closes. The service never outlives the window program: it is
// told of its parent's end by the kernel (a parent-death signal), so a killed
// window program takes it along too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorquel {

class MainWindow;

// What to start: the program and its arguments after the program name.
struct CheckServiceCommand {
    std::filesystem::path program;  // "" when vorquel-checkd was not found
    std::vector<std::string> arguments;
};

// The bundled service's command: vorquel-checkd found beside this program (or
// in the install prefix) with --listen 127.0.0.1:0. With VORQUEL_OFFLINE set
// (and not "0") it serves the bundled sample registry; otherwise it asks the
// registries, with its answers in the service's default cache file
// ($XDG_CACHE_HOME/vorquel or ~/.cache/vorquel). The words of
// VORQUEL_CHECKD_ARGS (split on blanks, no quoting) follow as further
// arguments, for pointing the service's registry endpoints elsewhere (the
// service then keeps that run's answers out of the default file).
CheckServiceCommand BundledServiceCommand();

// A running service process, ended (SIGTERM, SIGKILL if it lingers) and reaped
// when the value goes away. Move-only.
class CheckServiceProcess {
  public:
    // Starts the command and waits, up to `patience`, for its
    // "listening on HOST:PORT" line. Nothing and a one-line reason in *error
    // when it was not found, ended first or said nothing in time.
    static std::optional<CheckServiceProcess> Start(const CheckServiceCommand& command,
                                                    std::chrono::milliseconds patience,
                                                    std::string* error);

    CheckServiceProcess(CheckServiceProcess&& other) noexcept;
    CheckServiceProcess& operator=(CheckServiceProcess&& other) noexcept;
    CheckServiceProcess(const CheckServiceProcess&) = delete;
    CheckServiceProcess& operator=(const CheckServiceProcess&) = delete;
    ~CheckServiceProcess();

    const std::string& Address() const { return address_; }  // HOST:PORT
    pid_t Pid() const { return pid_; }

  private:
    CheckServiceProcess(pid_t pid, int output, std::string address);
    void Stop();

    pid_t pid_ = -1;
    int output_ = -1;  // the read end of the service's stdout, kept so it never writes into a void
    std::string address_;
};

// The start-up step: with no check host configured, starts the bundled service
// and sets VORQUEL_CHECK_HOST to its address; call it before any thread exists,
// as it changes the environment. `failure` holds the reason when it could not
// start; both are empty when a host was configured.
struct BundledService {
    std::optional<CheckServiceProcess> process;
    std::string failure;
};
BundledService StartBundledServiceIfNeeded();

// Tells the user, in one message box over the window, that the check service
// could not start and searches will find nothing.
void ReportServiceFailure(MainWindow& window, const std::string& failure);

}  // namespace vorquel
