// The request globals: the arguments of the request in flight, its response and
// the completion signal, handed between the calling thread and the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/text.h"

namespace vorquel {

extern Text g_reqUrl;
extern Text g_reqMethod;
extern Text g_reqProxy;
extern Text g_reqHeaders;
extern Text g_reqBody;
extern ByteBuffer g_response;
// Greater than 0 while a worker runs; the worker's store of 0 (release) publishes
// everything it wrote before, and the waiter's load (acquire) sees it.
extern std::atomic<std::int32_t> g_worker;

}  // namespace vorquel
