#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Time for sleeps and periodic ticks. The program runs on the steady system clock; tests
// install a ManualClock and move it forward, so no test waits in real time.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;
    // Sleeps for d. Ends early, answering false, once cancel is raised and wake() is called
    // (or cancel was already raised).
    virtual bool sleepFor(Duration d, const std::atomic<bool>& cancel) = 0;
    // Makes every sleeper look at its cancel flag again.
    virtual void wake() = 0;

    // The clock that new sleepers and tickers use; the system clock unless replaced.
    static std::shared_ptr<Clock> current();
    // Replaces it (null restores the system clock).
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SystemClock : public Clock {
public:
    Duration now() const override;
    bool sleepFor(Duration d, const std::atomic<bool>& cancel) override;
    void wake() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// A clock that stands still until advance() moves it. Sleepers wake when their time comes.
class ManualClock : public Clock {
public:
    Duration now() const override;
    bool sleepFor(Duration d, const std::atomic<bool>& cancel) override;
    void wake() override;

    void advance(Duration d);
    // Threads inside sleepFor() right now.
    int sleepers() const;
    // Waits (in real time, bounded) until at least n threads sleep; answers whether they do.
    bool waitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    Duration now_{};
    int sleepers_ = 0;
};
