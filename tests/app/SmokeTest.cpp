/*
 * Checks that a call handed over by a worker thread runs on the main thread, which has to keep its
 * event loop turning until the worker is done.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ShellFixture.h"
#include "platform/MainThread.h"

TEST(QtDispatcher, WorkerCallsRunInTheEventLoop) {
    testApplication();
    mainthread::markCurrentThreadAsMain();
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        performOnMainThread([&] { ranOnMain = mainthread::isMainThread(); }, true);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}
