#include "core/Sleep.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "common/Globals.h"
#include "core/Volume.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Power.h"

namespace {
std::atomic<int> gThreadsRunning{0};
}

void KeepAwakeLoop() {
    // Holding the clock keeps it alive even if it is replaced while this thread sleeps.
    const std::shared_ptr<Clock> clock = Clock::current();
    while (!gKeepAwakeStop.load(std::memory_order_acquire)) {
        power::updateSystemActivity();
        clock->sleepFor(keepAwakePeriod, gKeepAwakeStop);
    }
}

void StartThread() {
    gThreadsRunning.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread([] {
            KeepAwakeLoop();
            gThreadsRunning.fetch_sub(1, std::memory_order_acq_rel);
        }).detach();
    } catch (const std::system_error& e) {
        gThreadsRunning.fetch_sub(1, std::memory_order_acq_rel);
        logging::logf("keep-awake thread not started: %s", e.what());
    }
}

void startPreventingSleep() {
    gKeepAwakeStop.store(false, std::memory_order_release);
    StartThread();
}

void stopPreventingSleep() {
    gKeepAwakeStop.store(true, std::memory_order_release);
    Clock::current()->wake();
}

int keepAwakeThreadsRunning() { return gThreadsRunning.load(std::memory_order_acquire); }

void Volume::startPreventingSleep() { ::startPreventingSleep(); }

void Volume::stopPreventingSleep() { ::stopPreventingSleep(); }
