/*
 * Counts failed reads and grants the alert to one caller through an atomic exchange, so that
 * threads need no lock.
 */
#include "device/ReadFailures.h"

bool ReadFailures::failed(bool hasAlert) {
    count_.fetch_add(1, std::memory_order_acq_rel);
    return hasAlert && !alertShown_.exchange(true, std::memory_order_acq_rel);
}

void ReadFailures::reset() {
    count_.store(0, std::memory_order_release);
    alertShown_.store(false, std::memory_order_release);
}
