// The calling thread's event loop, reached without any widget code.
#pragma once

#include <chrono>

namespace vorquel {

// Dispatches the events waiting for the calling thread and returns. On the
// main thread of a Qt application these are the window events, clicks
// included; any other thread has none of its own, and the call returns at once.
void ProcessEvents();

// Sleeps until an event arrives for the main thread, WakeEventWait is called,
// or the deadline passes; dispatches what arrived and returns. Without an event
// loop on the calling thread it waits on WakeEventWait or the deadline alone.
void WaitForEvents(std::chrono::steady_clock::time_point deadline);

// Ends a WaitForEvents in progress, or the next one if none is in progress. Any thread.
void WakeEventWait();

// Declares that the calling thread has no events of its own (a request worker):
// ProcessEvents on it returns at once without touching the event loop's
// bookkeeping, and WaitForEvents waits on WakeEventWait or the deadline alone.
void MarkThreadWithoutEvents();

}  // namespace vorquel
