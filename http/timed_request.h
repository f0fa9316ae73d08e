// One HTTP request on a worker thread under a time limit, while the calling
// thread keeps processing its events.
#pragma once

#include "runtime/text.h"

namespace vorquel {

// The response body, or an empty result after a failure, a body past the
// response limit or a time-out. timeLimit in seconds; 0 means 90, a negative
// limit expires at once. The body is handed over, not copied: g_response holds
// no buffer afterwards.
ByteBuffer TimedRequest(const Text& url, const Text& method = Text(), const Text& proxy = Text(),
                        const Text& headers = Text(), const Text& body = Text(),
                        int timeLimit = 90);

// A response with its status code.
struct TimedResponse {
    int status = 0;  // 0 after a failure, a body past the limit or a time-out
    ByteBuffer body;
};

// TimedRequest that also gives the status code of the response.
TimedResponse TimedRequestWithStatus(const Text& url, const Text& method = Text(),
                                     const Text& proxy = Text(), const Text& headers = Text(),
                                     const Text& body = Text(), int timeLimit = 90);

// Ends the request in flight as a time-out would, at once (used when the program closes).
void CancelTimedRequest();

// True while a request is in flight.
bool RequestInFlight();

}  // namespace vorquel
