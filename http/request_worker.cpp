#include "http/request_worker.h"

#include <string_view>

#include "http/bounded_body.h"
#include "http/events.h"
#include "http/request_globals.h"
#include "http/url_parts.h"
#include "runtime/files.h"

namespace vorquel {
namespace {

// The literals of the request shape.
const Text kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const Text kProxyListPrefix = "http=";
const Text kHttpVersion = "HTTP/1.1";
const Text kAcceptMarker = "Accept: ";
const Text kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
const Text kRefererMarker = "Referer: ";
const Text kAcceptLanguageMarker = "Accept-Language: ";
const Text kAcceptLanguageLine = "Accept-Language: zh-cn\r\n";
const Text kBodyTypeLine = "Content-Type: application/x-www-form-urlencoded\r\n";
const Text kBodyLengthMarker = "Content-Length: ";
const Text kLineEnd = "\r\n";
const Text kGet = "GET";
const Text kPost = "POST";
const Text kCookieMarker = "Set-Cookie: ";
const Text kCookieNameSeparator = "=";
const Text kCookieUrlPrefix = "http://";

constexpr int kReadPieceSize = 512;

// Set only while no request is in flight; the worker thread's start publishes it.
std::size_t g_responseLimit = kResponseLimit;

std::size_t ResponseLimit() {
    return g_responseLimit;
}

// The three handles of one exchange; a null handle was not opened.
struct Handles {
    NetRoot* root = nullptr;
    NetConnection* connection = nullptr;
    NetRequest* request = nullptr;
};

// Step 10, also on the failure end: request, connection, root, in that order.
void CloseHandles(Handles& handles) {
    CloseNetHandle(handles.request);
    CloseNetHandle(handles.connection);
    CloseNetHandle(handles.root);
    handles = Handles();
}

// g_worker = 0 publishes every earlier write of the worker (release); the wake
// ends the waiting thread's sleep at once. A cancelled worker has been given up
// by the waiting thread, which clears g_worker itself.
void GiveCompletionSignal() {
    if (NetCancelledOnThisThread()) {
        return;
    }
    g_worker.store(0, std::memory_order_release);
    WakeEventWait();
}

void FailureEnd(Handles& handles) {
    CloseHandles(handles);
    if (NetCancelledOnThisThread()) {
        return;
    }
    g_response = BlankBytes(0);
    g_responseStatus = 0;
    GiveCompletionSignal();
}

// Step 11: every "Set-Cookie: " line of the raw header block goes into the
// cookie store under "http://" + host.
void CaptureCookies(const Text& rawHeaders, const Text& host) {
    if (FindText(rawHeaders, kCookieMarker, 1, true) <= 0) {
        return;
    }
    FileNumber memoryFile = OpenMemoryFile();
    WriteText(memoryFile, rawHeaders);
    RewindFile(memoryFile);
    const Text cookieUrl = ConcatText({kCookieUrlPrefix, UrlHostForm(host)});
    while (!AtFileEnd(memoryFile, false)) {
        Text line = ReadLine(memoryFile);
        if (FindText(line, kCookieMarker, 1, true) > 0) {
            // The line is taken to begin with the marker.
            Text rest = ReplaceText(line, 1, TextLength(kCookieMarker));
            int e = FindText(rest, kCookieNameSeparator, 1, true);
            Text cookieName = LeftText(rest, e - 1);
            Text cookieData = RightText(rest, TextLength(rest) - e);
            SetNetCookie(cookieUrl, cookieName, cookieData);
        }
    }
    CloseFile(memoryFile);
}

}  // namespace

Text CleanProxyText(const Text& proxy) {
    std::string_view text(proxy);
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return Text(text);
}

void RequestWorker() {
    Handles handles;

    // 1. Host and path of the URL.
    const Text host = UrlHost(g_reqUrl);
    const Text path = UrlPath(g_reqUrl);

    // 2. The root handle: direct access, or the proxy for HTTP named by "http=" + proxy.
    if (CleanProxyText(g_reqProxy) == "") {
        handles.root = OpenNetRoot(kAgent, NetAccess::Direct, "");
    } else {
        handles.root =
            OpenNetRoot(kAgent, NetAccess::NamedProxy, ConcatText({kProxyListPrefix, g_reqProxy}));
    }
    if (handles.root == nullptr) {
        FailureEnd(handles);
        return;
    }

    // 3. The connection handle.
    const int port = UrlPort(g_reqUrl);
    handles.connection = ConnectNet(handles.root, host, port);
    if (handles.connection == nullptr) {
        FailureEnd(handles);
        return;
    }

    // 4. The request handle, always fetched from the server.
    handles.request = OpenNetRequest(handles.connection, g_reqMethod, path, kHttpVersion, true);
    if (handles.request == nullptr) {
        FailureEnd(handles);
        return;
    }

    // 5. Default lines after the caller's own, each only when its marker is absent.
    if (FindText(g_reqHeaders, kAcceptMarker, 1, true) <= 0) {
        g_reqHeaders = ConcatText({g_reqHeaders, kAcceptLine});
    }
    if (FindText(g_reqHeaders, kRefererMarker, 1, true) <= 0) {
        g_reqHeaders = ConcatText({g_reqHeaders, kRefererMarker, g_reqUrl, kLineEnd});
    }
    if (FindText(g_reqHeaders, kAcceptLanguageMarker, 1, true) <= 0) {
        g_reqHeaders = ConcatText({g_reqHeaders, kAcceptLanguageLine});
    }

    // 6. Method dispatch, letter case significant.
    Text optionalData;
    if (g_reqMethod == "" || g_reqMethod == kGet) {
        optionalData = Text();
    } else if (g_reqMethod == kPost) {
        if (g_reqBody != "") {
            g_reqHeaders = ConcatText({g_reqHeaders, kBodyTypeLine, kBodyLengthMarker,
                                       ToText(TextLength(g_reqBody)), kLineEnd});
        }
        optionalData = g_reqBody;
    } else {
        FailureEnd(handles);
        return;
    }

    // 7. Send; the result is not examined: a failed exchange reads nothing below.
    SendNetRequest(handles.request, g_reqHeaders, optionalData);

    // 8. Read the body in pieces of at most 512 bytes until a read delivers none,
    // into a buffer of the worker's own that goes to g_response whole at the end.
    BoundedBody body(ResponseLimit());
    bool withinLimit = body.Expect(QueryContentLength(handles.request));
    char readBuffer[kReadPieceSize];
    while (withinLimit) {
        ProcessEvents();
        int count = ReadNetResponse(handles.request, readBuffer, kReadPieceSize);
        if (count == 0 || NetCancelledOnThisThread()) {
            break;
        }
        withinLimit = body.Append(std::string_view(readBuffer, static_cast<std::size_t>(count)));
    }
    if (NetCancelledOnThisThread()) {
        // Given up by the waiting thread: nothing more is written.
        CloseHandles(handles);
        return;
    }
    g_responseBytesHeld = body.Held();
    if (!withinLimit) {
        // A body past the limit is no answer: nothing of it is kept, and closing
        // the request stops the transfer.
        FailureEnd(handles);
        return;
    }

    // 9. The raw response header block, whole, and the status.
    const Text rawHeaders = QueryRawHeaders(handles.request);
    const int status = QueryStatusCode(handles.request);

    // 10. Close the handles.
    CloseHandles(handles);

    // 11. Cookie capture.
    CaptureCookies(rawHeaders, host);

    // 12. The response, moved into place, then the completion signal; the
    // worker's own values are released on return.
    g_response = ByteBuffer(body.Take());
    g_responseStatus = status;
    GiveCompletionSignal();
}

void SetResponseLimitForTesting(std::size_t bytes) {
    g_responseLimit = bytes == 0 ? kResponseLimit : bytes;
}

void WorkerThreadProc(std::shared_ptr<NetCancel> cancel) {
    MarkThreadWithoutEvents();
    NetCancelScope scope(std::move(cancel));
    RequestWorker();
}

}  // namespace vorquel
