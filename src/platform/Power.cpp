/*
 * Forwards each activity call to a replaceable backend.
 */
#include "platform/Power.h"

#include <mutex>

namespace power {
namespace {
std::mutex gMutex;
std::function<void()> gBackend;
}  // namespace

void updateSystemActivity() {
    std::function<void()> b;
    {
        // Copied under the lock and called after it, so the backend may call setBackend without
        // deadlock.
        std::lock_guard lock(gMutex);
        b = gBackend;
    }
    if (b)
        b();
}

void setBackend(std::function<void()> backend) {
    std::lock_guard lock(gMutex);
    gBackend = std::move(backend);
}

}  // namespace power
