/*
 * Checks that a ManualClock sleeper wakes only when the clock has been advanced far enough, and
 * that a raised cancel flag ends a sleep on either clock.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenTheirTimeComes) {
    ManualClock clock;
    std::atomic<bool> cancel{false};
    std::atomic<int> woke{0};
    std::thread sleeper([&] {
        if (clock.sleepFor(2s, cancel))
            ++woke;
    });
    // Without this wait the first advance could come before the sleep begins, and its deadline
    // would then be 3s, not 2s.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woke.load(), 0);
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(1s);
    sleeper.join();
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(clock.now(), Clock::Duration(2s));
}

TEST(Clock, CancelEndsASleepEarly) {
    ManualClock manual;
    SystemClock system;
    for (Clock* clock : {static_cast<Clock*>(&manual), static_cast<Clock*>(&system)}) {
        std::atomic<bool> cancel{false};
        std::atomic<int> result{-1};
        std::thread sleeper([&] { result = clock->sleepFor(1h, cancel) ? 1 : 0; });
        std::this_thread::sleep_for(20ms);
        cancel = true;
        // The flag is raised first, so a sleeper woken here finds it set and returns false.
        clock->wake();
        sleeper.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_FALSE(clock->sleepFor(1h, cancel)); // already raised: no sleep at all
    }
    std::atomic<bool> never{false};
    const auto before = system.now();
    EXPECT_TRUE(system.sleepFor(5ms, never));
    EXPECT_GE(system.now() - before, Clock::Duration(5ms));
}
