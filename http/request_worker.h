// The worker side of a timed request: one HTTP exchange taken from the request
// globals, its body appended to g_response, and g_worker set to 0 at its end.
#pragma once

#include <cstddef>
#include <memory>

#include "http/inet.h"
#include "runtime/text.h"

namespace vorquel {

// The worker thread's start routine. The cancel flag is the one TimedRequest
// raises on a time-out: it ends the worker's network waits at once, and a
// cancelled worker writes neither g_response nor g_worker again.
void WorkerThreadProc(std::shared_ptr<NetCancel> cancel);

// One complete exchange through the request globals: the URL, method, proxy,
// header block and body of the request in flight. Only "", "GET" and "POST"
// are sent; anything else empties g_response at once. The body goes to
// g_response and its status code to g_responseStatus; a body past the response
// limit (kResponseLimit) is not read further and leaves g_response empty and
// the status 0. Sets g_worker to 0 as its last write to shared state, after a
// failure too, unless cancelled.
void RequestWorker();

// Tests lower the response limit with this; 0 restores kResponseLimit. Only
// while no request is in flight.
void SetResponseLimitForTesting(std::size_t bytes);

// The proxy text with ASCII blanks and control bytes trimmed at both ends: a
// proxy of blanks alone means direct access.
Text CleanProxyText(const Text& proxy);

}  // namespace vorquel
