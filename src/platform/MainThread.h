#pragma once

#include <chrono>
#include <functional>

// The one thread that may touch the interface. Workers hand it work with
// performOnMainThread(); the app installs a dispatcher that posts into Qt's event loop,
// tests leave the built-in queue in place and pump it.
namespace mainthread {

using Task = std::function<void()>;
using Dispatcher = std::function<void(Task)>;

// Records the calling thread as the main thread. Called once at start (and by test set-up).
void markCurrentThreadAsMain();
bool isMainThread();

// Replaces the built-in queue; an empty dispatcher restores it.
void setDispatcher(Dispatcher dispatcher);

// Runs fn on the main thread. Called on the main thread it runs at once. With
// waitUntilDone the caller blocks until fn has run there.
void performOnMainThread(Task fn, bool waitUntilDone);

// Built-in queue: run what is pending (main thread only). Returns how many tasks ran.
int pump();
// Pumps until pred() holds or the timeout passes; returns pred().
bool pumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace mainthread

using mainthread::performOnMainThread;
