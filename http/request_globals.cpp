/*
 * Defines the globals the calling thread and worker share; the numeric ones start at 0.
 */
#include "http/request_globals.h"

namespace vorquel {

Text g_reqUrl;
Text g_reqMethod;
Text g_reqProxy;
Text g_reqHeaders;
Text g_reqBody;
ByteBuffer g_response;
int g_responseStatus = 0;
std::size_t g_responseBytesHeld = 0;
std::atomic<std::int32_t> g_worker{0};

}  // namespace vorquel
