// The worker side of a timed request: one HTTP exchange taken from the request
// globals, its body appended to g_response, and g_worker set to 0 at its end.
#pragma once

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
// are sent; anything else empties g_response at once. Sets g_worker to 0 as
// its last write to shared state, after a failure too, unless cancelled.
void RequestWorker();

// The proxy text with ASCII blanks and control bytes trimmed at both ends: a
// proxy of blanks alone means direct access.
Text CleanProxyText(const Text& proxy);

}  // namespace vorquel
