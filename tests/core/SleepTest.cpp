/*
 * Checks the keep-awake thread against a clock moved by hand, so that whole periods pass without
 * real waiting. The fixture's power backend counts the reports, and the tests compare that count
 * as they advance the clock. A test first waits until the thread sleeps on the clock, as an
 * advance made earlier would not count towards that sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/Globals.h"
#include "core/Sleep.h"
#include "platform/Clock.h"
#include "platform/Power.h"

namespace {

// A manual clock and a counting power backend for one test; restores both afterwards.
class KeepAwakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        Clock::setCurrent(clock);
        // The lambda owns a share of the counter, so a late report cannot reach into a destroyed
        // fixture.
        power::setBackend([c = reports] { c->fetch_add(1); });
    }
    void TearDown() override {
        // The thread must be gone before the clock and the backend it uses are replaced.
        stopPreventingSleep();
        waitUntil([] { return keepAwakeThreadsRunning() == 0; });
        power::setBackend(nullptr);
        Clock::setCurrent(nullptr);
    }
    template <class F> static bool waitUntil(F done) {
        for (int i = 0; i < 5000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asks once more, so a condition met during the last sleep still counts.
        return done();
    }
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<std::atomic<int>> reports = std::make_shared<std::atomic<int>>(0);
};

TEST_F(KeepAwakeTest, ReportsActivityOncePerPeriodUntilStopped) {
    startPreventingSleep();
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(*reports, 1);

    // One second short of the period must bring no report; the next second completes it.
    clock->advance(keepAwakePeriod - std::chrono::seconds(1));
    EXPECT_EQ(*reports, 1);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return *reports == 2; }));
    clock->advance(keepAwakePeriod);
    ASSERT_TRUE(waitUntil([&] { return *reports == 3; }));

    stopPreventingSleep();
    EXPECT_TRUE(waitUntil([] { return keepAwakeThreadsRunning() == 0; }));
    clock->advance(keepAwakePeriod * 4);
    EXPECT_EQ(*reports, 3);
}

TEST_F(KeepAwakeTest, RestartAfterStopKeepsReportingForTheSecondScan) {
    startPreventingSleep();
    ASSERT_TRUE(clock->waitForSleepers(1));
    stopPreventingSleep();
    startPreventingSleep(); // before the first thread necessarily noticed the stop
    ASSERT_TRUE(waitUntil([&] { return *reports >= 2 && clock->sleepers() >= 1; }));

    const int before = *reports;
    clock->advance(keepAwakePeriod);
    EXPECT_TRUE(waitUntil([&] { return *reports > before; }));
    EXPECT_FALSE(gKeepAwakeStop.load());

    stopPreventingSleep();
    EXPECT_TRUE(waitUntil([] { return keepAwakeThreadsRunning() == 0; }));
}

} // namespace
