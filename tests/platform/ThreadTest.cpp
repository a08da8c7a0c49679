#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"
#include "platform/Thread.h"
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

} // namespace
