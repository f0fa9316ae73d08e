// One HTTP request on a worker thread under a time limit, while the calling
// thread keeps processing its events.
#pragma once

#include "runtime/text.h"

namespace vorquel {

// The response body, or an empty result after a failure or a time-out.
// timeLimit in seconds; 0 means 90, a negative limit expires at once.
ByteBuffer TimedRequest(const Text& url, const Text& method = Text(), const Text& proxy = Text(),
                        const Text& headers = Text(), const Text& body = Text(),
                        int timeLimit = 90);

// Ends the request in flight as a time-out would, at once (used when the program closes).
void CancelTimedRequest();

// True while a request is in flight.
bool RequestInFlight();

}  // namespace vorquel
