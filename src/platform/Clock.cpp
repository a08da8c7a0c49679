/*
 * Sleeps on a condition variable that a cancel can cut short, against either real steady time or a
 * time that moves only by advance(). To cancel, raise the flag first and then call wake() on the
 * clock the sleeper uses.
 */
#include "platform/Clock.h"

namespace {
std::mutex gCurrentMutex;
std::shared_ptr<Clock> gCurrent;
} // namespace

std::shared_ptr<Clock> Clock::current() {
    std::lock_guard lock(gCurrentMutex);
    // Made on first use, and again after setCurrent(null). Callers share ownership, so a replaced
    // clock lives on while one of them holds it.
    if (!gCurrent)
        gCurrent = std::make_shared<SystemClock>();
    return gCurrent;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gCurrentMutex);
    gCurrent = std::move(clock);
}

Clock::Duration SystemClock::now() const {
    return std::chrono::steady_clock::now().time_since_epoch();
}

bool SystemClock::sleepFor(Duration d, const std::atomic<bool>& cancel) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return cancel.load(std::memory_order_acquire); });
    return !cancel.load(std::memory_order_acquire);
}

// Passing through the mutex waits out a sleeper that has tested cancel but not yet blocked;
// otherwise the notification could fall into that gap and be lost.
void SystemClock::wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
}

Clock::Duration ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleepFor(Duration d, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    const Duration deadline = now_ + d;
    ++sleepers_;
    // Tells waitForSleepers() of the new sleeper. Both kinds of waiter share cv_, hence
    // notify_all.
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= deadline || cancel.load(std::memory_order_acquire); });
    --sleepers_;
    return !cancel.load(std::memory_order_acquire);
}

void ManualClock::wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
}

void ManualClock::advance(Duration d) {
    {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    cv_.notify_all();
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::waitForSleepers(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}
