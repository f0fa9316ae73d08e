// A scripted HTTP server on 127.0.0.1 (or ::1) for tests and benchmarks.
//
// It listens on an ephemeral loopback port and serves one connection at a time.
// For every connection it reads one request (the header block and as many body
// bytes as its Content-Length announces), records the raw bytes, and then plays
// the next scripted reply: the replies queued with Push in their order, and the
// default reply once the queue is empty. Replies can answer at once, late,
// never, slowly, without end, with a reset or a short body, with malformed
// chunked encoding, huge headers or cookies, or close without answering.
//
//   ScriptedHttpServer server;                      // answers "200 OK", empty body
//   server.Push(ScriptedReply::Body("hello"));
//   ... make a request to server.Url("/a") ...
//   server.WaitForRequests(1, std::chrono::seconds(5));
//   std::string raw = server.Requests()[0];
//
// Every wait of the server is bounded and ends when the server is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorquel::testing {

struct ScriptedReply {
    enum class Kind {
        Full,  // status, headers, Content-Length, the whole body; then close
        Idle,  // send nothing; hold the connection until the client or the server goes
        CloseWithoutAnswer,  // close as soon as the request has been read
        Partial,           // Content-Length of the whole body, only `sendBytes` of it, then `after`
        Endless,           // no length; `body` (or filler) repeated until the client goes
        MalformedChunked,  // chunked: `body` as one good chunk, then a line that is no chunk size
    };
    enum class After {
        Close,  // an orderly close (FIN): the body is simply short
        Reset,  // a TCP reset once the bytes have left the server's send queue
        Hold,   // keep the connection open and silent
    };

    Kind kind = Kind::Full;
    std::string status = "200 OK";
    std::vector<std::string> headers;  // extra header lines, without line ends
    std::string body;
    std::size_t sendBytes = 0;  // Partial: body bytes actually sent
    After after = After::Close;
    std::chrono::milliseconds delay{0};  // before the first byte of the answer
    // When dripBytes > 0 the body goes out in pieces of dripBytes, one every dripInterval.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
    bool contentLength = true;  // Full: announce the length (false: the close ends the body)

    static ScriptedReply Body(std::string body);
    static ScriptedReply Idle();
    static ScriptedReply CloseWithoutAnswer();
    static ScriptedReply Partial(std::string body, std::size_t sendBytes, After after);
    static ScriptedReply Endless();
    static ScriptedReply MalformedChunked(std::string goodChunk);
};

enum class Loopback { V4, V6 };

class ScriptedHttpServer {
  public:
    explicit ScriptedHttpServer(ScriptedReply defaultReply = ScriptedReply(),
                                Loopback loopback = Loopback::V4);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path ("http://[::1]:<port>" + path on ::1)
    std::string Url(std::string_view path = "/") const;
    // "127.0.0.1:<port>" or "[::1]:<port>", as a proxy address
    std::string HostPort() const;

    void Push(ScriptedReply reply);
    void SetDefault(ScriptedReply reply);

    // The raw bytes of every request read so far, in arrival order.
    std::vector<std::string> Requests() const;
    // When each of those requests had been read, as the server measures it.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;
    // Connections accepted so far (a client that sent nothing is counted too).
    std::size_t ConnectionCount() const;
    // Body bytes written to clients so far, over all connections.
    std::size_t BodyBytesSent() const;
    // True once at least n requests have been read, false at the timeout.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // True once at least n connections have ended, false at the timeout.
    bool WaitForConnectionsEnded(std::size_t n, std::chrono::milliseconds timeout) const;

  private:
    void Run();
    void Serve(int client);
    bool ReadRequest(int client, std::string& raw);
    bool SendAll(int client, std::string_view bytes, bool isBody);
    bool SendBody(int client, std::string_view body, const ScriptedReply& reply);
    bool Pause(std::chrono::milliseconds duration);
    void HoldUntilGone(int client);
    void WaitUntilSent(int client);

    Loopback loopback_ = Loopback::V4;
    int listener_ = -1;
    int stopEvent_ = -1;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Shared, so that serving a large body does not copy it.
    std::deque<std::shared_ptr<const ScriptedReply>> queue_;
    std::shared_ptr<const ScriptedReply> defaultReply_;
    std::vector<std::string> requests_;
    std::vector<std::chrono::steady_clock::time_point> requestTimes_;
    std::size_t connections_ = 0;
    std::size_t connectionsEnded_ = 0;
    std::size_t bodyBytesSent_ = 0;
};

// The header lines of a raw request (request line excluded), each without its line end.
std::vector<std::string> RequestHeaderLines(std::string_view raw);
// The request line of a raw request, without its line end.
std::string RequestLine(std::string_view raw);
// The body of a raw request: everything after the first empty line.
std::string RequestBody(std::string_view raw);
// True when a socket can listen on the IPv6 loopback address ::1.
bool Ipv6LoopbackAvailable();
// A loopback port on which nothing listens (connections to it are refused).
int UnusedLoopbackPort();

}  // namespace vorquel::testing
