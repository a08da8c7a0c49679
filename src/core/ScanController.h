#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "common/ScanRequest.h"
#include "core/ScanEnvironment.h"

class Volume;

// Starts a scan the way the window does: the request's entry runs on a worker thread of its
// own, which reports through the AppController (waiting for the main thread on every call but
// the final "Tree Complete"). The shell steers it only through the Volume: the pause flag of
// the handshake (raised in rawScanStarted, lowered once the auto-recovery files are written)
// and stop().
//
// The main thread must never wait for the worker while the worker may wait for it: stop()
// returns at once, and nothing here blocks but join(), which is for threads other than the
// main one or for a worker that has finished.
class ScanController {
public:
    ScanController() = default;
    ScanController(const ScanController&) = delete;
    ScanController& operator=(const ScanController&) = delete;
    // Raises the stop flag of a scan still running and hands its worker to the thread registry,
    // which joins it once it has ended; the worker keeps the Volume and what it was started
    // with alive until then.
    ~ScanController();

    // False when a scan of this controller still runs or no thread could be made.
    bool start(std::shared_ptr<Volume> volume, ScanRequest request, ScanEnvironment environment = {});
    // Asks the running scan to stop: it ends as after a complete pass (clean-up, final report).
    void stop();
    // True once the entry has returned (and before any start).
    bool finished() const;
    // Waits for the worker's thread to end.
    void join();

private:
    struct Run;
    std::shared_ptr<Run> run_;
    std::thread worker_;
};
