#pragma once

#include <atomic>
#include <cstdint>

// The failed device reads of one scan. Only the first failure that has an alert of its own
// shows it; every later one is counted and logged, so a failing disk is read to its end
// without waiting on a click per bad area, and the final report says how many reads failed.
// Reads fail on the scan worker; the count is read by whoever reports it.
class ReadFailures {
public:
    // Counts one failed read; answers whether its alert is to be shown (the scan's first).
    bool failed(bool hasAlert);
    uint64_t count() const { return count_.load(std::memory_order_acquire); }
    // A new scan: nothing failed yet, the next alert is shown again.
    void reset();

private:
    std::atomic<uint64_t> count_{0};
    std::atomic<bool> alertShown_{false};
};
