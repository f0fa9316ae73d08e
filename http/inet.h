// A small HTTP/1.1 client layer, shaped after the steps of the request worker:
// open a root handle, connect to a host, open a request, send it, read the body
// piece by piece, query the raw response headers, close. Built on libcurl.
//
// Every request uses a connection of its own and is always fetched from the
// server (there is no cache). The header block given to SendNetRequest goes out
// unchanged; the layer adds only the Host line, the agent's User-Agent line and
// the Cookie line of its cookie store. Redirects are not followed.
//
// Cancellation: a NetCancel bound to a thread (NetCancelScope) ends every
// network wait of the handles opened on that thread at once when it is
// cancelled from any other thread; from then on sends and reads fail.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "http/cookie_store.h"
#include "runtime/text.h"

namespace vorquel {

struct NetRoot;
struct NetConnection;
struct NetRequest;

enum class NetAccess {
    Direct,      // connect to the server itself, ignoring any proxy settings of the environment
    NamedProxy,  // use the proxies of the proxy list
};

// A cancellation flag for the network waits of one request. Cancel may be
// called from any thread, also before or after the waits.
class NetCancel {
  public:
    void Cancel();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // For the layer: the network wait in progress that Cancel must wake (a libcurl
    // multi handle), or null.
    void SetWaiter(void* multi);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    void* waiter_ = nullptr;
};

// Binds a NetCancel to the calling thread for the scope's lifetime: handles
// opened on this thread meanwhile obey it.
class NetCancelScope {
  public:
    explicit NetCancelScope(std::shared_ptr<NetCancel> cancel);
    ~NetCancelScope();
    NetCancelScope(const NetCancelScope&) = delete;
    NetCancelScope& operator=(const NetCancelScope&) = delete;

  private:
    std::shared_ptr<NetCancel> previous_;
};

// True when the NetCancel bound to the calling thread has been cancelled.
bool NetCancelledOnThisThread();

// The root handle: the agent string and the access. A proxy list holds entries
// separated by blanks or ";": "http=host:port" names the proxy for HTTP, an
// entry without "=" the proxy for every scheme; other schemes' entries are
// ignored. Null when the access is NamedProxy and no entry applies to HTTP.
NetRoot* OpenNetRoot(const Text& agent, NetAccess access, const Text& proxyList);

// Names the server; nothing goes over the wire yet. Port 0 means 80. Null for a
// null root, an empty host or a port outside 0..65535.
NetConnection* ConnectNet(NetRoot* root, const Text& host, int port);

// Prepares a request. An empty verb means "GET"; version "HTTP/1.0" selects
// HTTP/1.0, anything else HTTP/1.1. reload asks for a fresh copy from the
// server; the layer keeps no cache, so every request is fresh in any case.
// The path goes into the request line exactly as given. Null for a null
// connection or an empty path.
NetRequest* OpenNetRequest(NetConnection* connection, const Text& verb, const Text& path,
                           const Text& version, bool reload);

// Sends the request line, the header block (lines ending in CRLF, sent as they
// are) and the data, and waits for the response headers. A request without
// data sends no Content-Length and no body. False when the exchange failed;
// later reads then deliver 0 bytes.
bool SendNetRequest(NetRequest* request, const Text& headers, const Text& data);

// Copies at most n bytes of the response body into buffer and returns their
// count: 0 at the end of the body, after a failure and after cancellation.
// Waits for the network only while no byte is at hand.
int ReadNetResponse(NetRequest* request, char* buffer, int n);

// The raw response header block, status line first, every line ending in CRLF
// and the block ending in an empty line; empty when no response arrived.
Text QueryRawHeaders(NetRequest* request);

// The status code of the final response (200, 404, ...); 0 when no complete
// response head arrived.
int QueryStatusCode(NetRequest* request);

// The body length the response announced (Content-Length), or -1 when it
// announced none or no response arrived.
long long QueryContentLength(NetRequest* request);

void CloseNetHandle(NetRequest* request);
void CloseNetHandle(NetConnection* connection);
void CloseNetHandle(NetRoot* root);

}  // namespace vorquel
