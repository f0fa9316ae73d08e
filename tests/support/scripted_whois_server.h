// A WHOIS server on 127.0.0.1 that answers by a script: an answer after a
// delay, silence, a reset, or a close without answer. It notes every query
// line exactly as received, with its own timestamps, and how many
// connections were open at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorquel::testing {

struct ScriptedWhoisReply {
    enum class Kind {
        Answer,   // write text, then close
        Silence,  // say nothing until the client gives up
        Reset,    // abort the connection (RST)
    };
    Kind kind = Kind::Answer;
    std::string text;
    std::chrono::milliseconds delay{0};  // before the answer or the reset

    static ScriptedWhoisReply Say(std::string text, std::chrono::milliseconds delay = {}) {
        return {Kind::Answer, std::move(text), delay};
    }
    static ScriptedWhoisReply Silent() { return {Kind::Silence, {}, {}}; }
    static ScriptedWhoisReply ResetAfter(std::chrono::milliseconds delay = {}) {
        return {Kind::Reset, {}, delay};
    }
};

struct ReceivedQuery {
    std::string raw;                               // the bytes up to and including the first CRLF
    std::chrono::steady_clock::time_point opened;  // connection accepted
    std::chrono::steady_clock::time_point closed;  // connection closed
};

class ScriptedWhoisServer {
  public:
    // query: the line without CRLF; index: 0 for the first connection, then 1, ...
    using Script = std::function<ScriptedWhoisReply(const std::string& query, int index)>;

    explicit ScriptedWhoisServer(Script script);
    ~ScriptedWhoisServer();
    ScriptedWhoisServer(const ScriptedWhoisServer&) = delete;
    ScriptedWhoisServer& operator=(const ScriptedWhoisServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The queries of the connections that have ended, in the order they ended.
    std::vector<ReceivedQuery> Queries() const;
    int Connections() const;
    int MostOpenAtOnce() const;
    // Waits (bounded) until n connections have ended; false at the timeout.
    bool WaitForQueries(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits (bounded) until n query lines have arrived, answered or not.
    bool WaitForReceived(std::size_t n, std::chrono::milliseconds timeout) const;

  private:
    void AcceptLoop();
    void Serve(int fd, int index, std::chrono::steady_clock::time_point opened);

    Script script_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // eventfd: written once to stop every wait
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedQuery> queries_;
    int connections_ = 0;
    std::size_t received_ = 0;
    int open_ = 0;
    int mostOpen_ = 0;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port where nothing listens, so a connection there is refused.
std::uint16_t ClosedPort();

}  // namespace vorquel::testing
