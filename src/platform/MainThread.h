#pragma once

#include <chrono>
#include <functional>

// The one thread that may touch the interface. Workers hand it work with
// performOnMainThread(); the tasks wait in one queue here until the main thread runs them
// with pump(). The app installs a waker that makes Qt's event loop pump; tests pump
// themselves.
//
// A task may be posted at any time, before the event loop exists, while it runs or after it
// has gone: it is run or dropped, and a dropped task is destroyed, never half run. A waiting
// post whose task is dropped returns at once.
namespace mainthread {

using Task = std::function<void()>;
using Waker = std::function<void()>;

// Records the calling thread as the main thread. Called once at start (and by test set-up).
void markCurrentThreadAsMain();
bool isMainThread();

// Called (on the posting thread) after each post, so the event loop comes to pump; also at
// once when tasks already wait. Once setWaker returns, the previous waker is never called
// again. An empty waker leaves the queue to whoever pumps it.
void setWaker(Waker waker);

// Closing drops what waits and every later post until open() (the event loop has gone, or
// the program is ending). close() answers whether the queue was open.
bool close();
void open();

// Runs fn on the main thread. Called on the main thread it runs at once. With
// waitUntilDone the caller blocks until fn has run there or was dropped.
void performOnMainThread(Task fn, bool waitUntilDone);

// Runs what is pending (main thread only). Returns how many tasks ran.
int pump();
// Pumps until pred() holds or the timeout passes; returns pred().
bool pumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace mainthread

using mainthread::performOnMainThread;
