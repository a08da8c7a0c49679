#include "core/Sleep.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Globals.h"
#include "core/Volume.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "platform/Thread.h"

namespace {

std::atomic<int> gThreadsRunning{0};

// The keep-awake threads run on their own, and nobody waits for them during a scan. The
// process still must not end under one of them: at exit they are stopped, woken and joined
// (a thread left running would touch the process's objects while they are destroyed).
class KeepAwakeThreads {
public:
    ~KeepAwakeThreads() {
        gKeepAwakeStop.store(true, std::memory_order_release);
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            e.clock->wake();
            if (e.thread.joinable())
                e.thread.join();
        }
    }
    void start(std::shared_ptr<Clock> clock) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](Entry& e) {
            if (!e.done->load(std::memory_order_acquire))
                return false;
            e.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        gThreadsRunning.fetch_add(1, std::memory_order_acq_rel);
        std::thread thread = threads::start(
            "keep-awake",
            [clock, done] {
                // Counted out however the loop ends, so shutdown and tests never wait for it.
                struct Finish {
                    std::atomic<bool>& done;
                    ~Finish() {
                        gThreadsRunning.fetch_sub(1, std::memory_order_acq_rel);
                        done.store(true, std::memory_order_release);
                    }
                } finish{*done};
                KeepAwakeLoop(*clock);
            },
            [clock] {
                gKeepAwakeStop.store(true, std::memory_order_release);
                clock->wake();
            });
        if (!thread.joinable()) {
            gThreadsRunning.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
        entries_.push_back({std::move(thread), clock, done});
    }
    void wakeAll() {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_)
            e.clock->wake();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

KeepAwakeThreads& keepAwakeThreads() {
    static KeepAwakeThreads t;
    return t;
}

} // namespace

void KeepAwakeLoop(Clock& clock) {
    while (!gKeepAwakeStop.load(std::memory_order_acquire)) {
        power::updateSystemActivity();
        clock.sleepFor(keepAwakePeriod, gKeepAwakeStop);
    }
}

void StartThread() {
    keepAwakeThreads().start(Clock::current());
}

void startPreventingSleep() {
    gKeepAwakeStop.store(false, std::memory_order_release);
    StartThread();
}

void stopPreventingSleep() {
    gKeepAwakeStop.store(true, std::memory_order_release);
    keepAwakeThreads().wakeAll();
}

int keepAwakeThreadsRunning() {
    return gThreadsRunning.load(std::memory_order_acquire);
}

void Volume::startPreventingSleep() {
    ::startPreventingSleep();
}

void Volume::stopPreventingSleep() {
    ::stopPreventingSleep();
}
