#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

// What the delegate's detached threads hold: the flags they read and the way back to the
// delegate. The delegate pointer is only followed on the main thread, and only while `gone`
// is lowered (the delegate raises it on the main thread as it goes).
struct Vemlo_Recovery_SoftwareAppDelegate::Shared {
    Vemlo_Recovery_SoftwareAppDelegate* delegate = nullptr;
    std::shared_ptr<Clock> clock;
    std::atomic<bool> gone{false};
    std::atomic<bool> timerValid{false};
    std::atomic<uint64_t> timerGeneration{0};
    std::atomic<bool> stopElapsedTimeThread{true};
    std::atomic<uint64_t> elapsedGeneration{0};
    std::atomic<int64_t> scanStartTicks{0}; // clock time of the scan start
    std::atomic<uint64_t> saveWatchGeneration{0};
    std::atomic<int> runningThreads{0};
};

namespace delegatethreads {

using Delegate = Vemlo_Recovery_SoftwareAppDelegate;
using SharedPtr = std::shared_ptr<Delegate::Shared>;

// Runs fn with the delegate on the main thread, unless the delegate has gone by then.
inline void onMain(const SharedPtr& s, bool wait, std::function<void(Delegate&)> fn) {
    performOnMainThread(
        [s, fn = std::move(fn)] {
            if (!s->gone.load(std::memory_order_acquire))
                fn(*s->delegate);
        },
        wait);
}

// Starts fn on a detached thread counted in runningThreads for as long as it runs (however
// it ends). Answers false, with nothing counted, when no thread could be made. When the
// program ends, the thread is stopped as when the delegate goes.
inline bool startCounted(const SharedPtr& s, std::string name, std::function<void()> fn) {
    ++s->runningThreads;
    const bool started = threads::startDetached(
        std::move(name),
        [s, fn = std::move(fn)] {
            struct Count {
                Delegate::Shared& s;
                ~Count() { --s.runningThreads; }
            } count{*s};
            fn();
        },
        [s] {
            s->gone.store(true, std::memory_order_release);
            s->clock->wake();
        });
    if (!started)
        --s->runningThreads;
    return started;
}

// A detached thread that, while keepGoing() holds (looked at first and after every tick),
// sleeps one period and then ticks. It ends at once when the delegate goes.
inline void startTicker(const SharedPtr& s, std::string name, Clock::Duration period,
                        std::function<bool()> keepGoing, std::function<void()> tick) {
    startCounted(s, std::move(name), [s, period, keepGoing = std::move(keepGoing), tick = std::move(tick)] {
        if (!keepGoing())
            return;
        while (s->clock->sleepFor(period, s->gone)) {
            tick();
            if (!keepGoing())
                break;
        }
    });
}

} // namespace delegatethreads
