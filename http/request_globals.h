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
// The status code of the response in g_response (0: none arrived, the exchange
// failed or the body passed the response limit). Handed over like g_response.
extern int g_responseStatus;
// The most bytes the worker set aside for the body of the last request (the
// capacity of its buffer), also when the body was dropped at the limit.
extern std::size_t g_responseBytesHeld;
// Greater than 0 while a worker runs; the worker's store of 0 (release) publishes
// everything it wrote before, and the waiter's load (acquire) sees it.
extern std::atomic<std::int32_t> g_worker;

}  // namespace vorquel
