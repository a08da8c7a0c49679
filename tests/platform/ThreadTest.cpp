#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "support/Gate.h"
#include "support/TestApp.h"
#include "support/ThreadsRefused.h"

namespace {

// The alerts that reached the shell and the log lines, once the main thread ran the posts.
struct Reported {
    std::vector<AlertRequest> alerts;
    std::vector<std::string> log;
};

Reported reported(TestApp& app, size_t alerts) {
    mainthread::pumpUntil([&] { return app.controller.alerts().size() >= alerts; });
    return {app.controller.alerts(), app.logLines()};
}

TEST(Thread, RunsTheBodyOnANewNamedThread) {
    TestApp app;
    std::atomic<bool> ran{false};
    char name[16] = {};
    std::thread t = threads::start("a long thread name", [&] {
        ran = !mainthread::isMainThread();
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(t.joinable());
    t.join();
    EXPECT_TRUE(ran);
    EXPECT_STREQ(name, "a long thread n");

    std::atomic<bool> detachedRan{false};
    EXPECT_TRUE(threads::startDetached("detached", [&] { detachedRan = true; }));
    EXPECT_TRUE(mainthread::pumpUntil([&] { return detachedRan.load(); }));
    EXPECT_TRUE(app.controller.alerts().empty());
}

TEST(Thread, WhatTheBodyThrowsIsLoggedAndReportedInsteadOfEndingTheProgram) {
    TestApp app;
    std::thread t = threads::start("reader", [] { throw std::runtime_error("disk gone"); });
    t.join();
    EXPECT_TRUE(threads::startDetached("counter", [] { throw 7; }));
    const Reported r = reported(app, 2);
    ASSERT_EQ(r.alerts.size(), 2u);
    EXPECT_EQ(r.alerts[0].title, "! A task stopped");
    EXPECT_NE(r.alerts[0].message().find("\"reader\" stopped because of an unexpected error (disk gone)"),
              std::string::npos);
    EXPECT_NE(r.alerts[1].message().find("(unknown error)"), std::string::npos);
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "thread \"reader\" ended by an error: disk gone"),
              r.log.end());
}

TEST(Thread, AThreadTheSystemRefusesIsReportedAndNeverRuns) {
    TestApp app;
    std::atomic<int> ran{0};
    bool detached = true;
    std::thread t;
    {
        ThreadsRefused refused;
        t = threads::start("saver", [&] { ++ran; });
        detached = threads::startDetached("watcher", [&] { ++ran; });
    }
    EXPECT_FALSE(t.joinable());
    EXPECT_FALSE(detached);
    const Reported r = reported(app, 2);
    ASSERT_EQ(r.alerts.size(), 2u);
    EXPECT_EQ(r.alerts[0].title, "! Could not start a task");
    EXPECT_NE(r.alerts[0].message().find("could not start its task \"saver\""), std::string::npos);
    EXPECT_NE(r.alerts[1].message().find("\"watcher\""), std::string::npos);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].rfind("thread \"saver\" not started: ", 0), 0u);
    EXPECT_EQ(ran, 0);

    // Once threads can be made again, they are.
    std::thread again = threads::start("saver", [&] { ++ran; });
    again.join();
    EXPECT_EQ(ran, 1);
}

// At quit every thread is asked to stop and waited for, whoever started it and however; a
// thread that ignores the stop is named, not waited for forever.
TEST(ThreadRegistry, StopAllEndsEveryThreadAndNamesTheOnesThatStayStuck) {
    TestApp app;
    auto detached = std::make_shared<Gate>();
    auto joinable = std::make_shared<Gate>();
    auto adopted = std::make_shared<Gate>();
    auto stuck = std::make_shared<Gate>();
    ASSERT_TRUE(threads::startDetached(
        "detached", [detached] { detached->wait(); }, [detached] { detached->release(); }));
    std::thread own = threads::start(
        "joinable", [joinable] { joinable->wait(); }, [joinable] { joinable->release(); });
    std::thread handed = threads::start(
        "adopted", [adopted] { adopted->wait(); }, [adopted] { adopted->release(); });
    threads::adopt(std::move(handed)); // its owner went: the registry joins it
    ASSERT_TRUE(threads::startDetached("stuck in a read", [stuck] { stuck->wait(); }));
    ASSERT_TRUE(threads::startDetached("quick", [] {}));
    EXPECT_GE(threads::running(), 4);

    // A stop that tries to start one more thread is refused: the program is ending.
    bool lateStarted = true;
    auto late = std::make_shared<Gate>();
    ASSERT_TRUE(threads::startDetached(
        "starter", [late] { late->wait(); },
        [late, &lateStarted] {
            lateStarted = threads::startDetached("too late", [] {});
            late->release();
        }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(threads::stopAll(std::chrono::milliseconds(300)), std::vector<std::string>{"stuck in a read"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(lateStarted);
    EXPECT_EQ(threads::running(), 1);
    own.join(); // ended already

    stuck->release();
    EXPECT_TRUE(threads::stopAll(std::chrono::seconds(5)).empty());
    EXPECT_EQ(threads::running(), 0);
    // Once stopped, threads start again (the next test's application).
    std::thread next = threads::start("next", [] {});
    EXPECT_TRUE(next.joinable());
    next.join();
}

// A worker that waits for the main thread while the main thread waits for the workers: the
// stop drops the post, the worker goes on and ends.
TEST(ThreadRegistry, AWorkerWaitingForTheMainThreadDoesNotHoldUpTheStop) {
    TestApp app;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> ran{0};
    std::atomic<int> posts{0};
    ASSERT_TRUE(threads::startDetached(
        "reporter",
        [stop, &ran, &posts] {
            while (!stop->load()) {
                performOnMainThread([&ran] { ++ran; }, true);
                ++posts;
            }
        },
        [stop] { stop->store(true); }));
    mainthread::pumpUntil([&] { return posts.load() > 2; });
    EXPECT_TRUE(threads::stopAll(std::chrono::seconds(5)).empty());
    EXPECT_EQ(threads::running(), 0);
    // Posts work again afterwards.
    std::thread t([&] { performOnMainThread([&ran] { ran = -1; }, false); });
    t.join();
    mainthread::pump();
    EXPECT_EQ(ran, -1);
}

// Stuck at quit: the program says which task it leaves and ends at once, without running the
// destructors of what that task uses.
TEST(ThreadRegistryDeathTest, AStuckThreadEndsTheProcessWithoutWaiting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto gate = std::make_shared<Gate>();
            threads::startDetached("read of sector 7", [gate] { gate->wait(); });
            threads::exitLeavingStuck(threads::stopAll(std::chrono::milliseconds(50)), 3);
        },
        ::testing::ExitedWithCode(3), "the task \"read of sector 7\" did not end in time");
}

} // namespace
