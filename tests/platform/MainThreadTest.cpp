#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/MainThread.h"
#include "support/TestApp.h"

// The main thread's queue at its edges: before anything pumps it, while it is closed, and
// while its waker is replaced.
namespace {

TEST(MainThreadQueue, ClosedItDropsWhatWaitsAndEveryLaterPostWithoutBlockingTheWaiters) {
    TestApp app;
    std::atomic<bool> queued{false};
    mainthread::setWaker([&] { queued = true; });
    std::atomic<int> ran{0};
    auto held = std::make_shared<int>(0); // held by the task alone
    std::weak_ptr<int> watched = held;
    std::atomic<bool> waitReturned{false};
    std::thread worker([&, held = std::move(held)]() mutable {
        performOnMainThread([&, held = std::move(held)] { ++ran; }, true); // dropped while it waits
        waitReturned = true;
    });
    while (!queued)
        std::this_thread::yield();
    EXPECT_TRUE(mainthread::close());
    worker.join();
    EXPECT_TRUE(waitReturned);

    // Closed: a waiting post returns at once, nothing runs, the tasks are destroyed.
    std::thread late([&] {
        performOnMainThread([&] { ++ran; }, true);
        performOnMainThread([&] { ++ran; }, false);
    });
    late.join();
    EXPECT_EQ(mainthread::pump(), 0);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(watched.expired()) << "a dropped task is destroyed";
    EXPECT_FALSE(mainthread::close()) << "it was closed already";

    mainthread::open();
    mainthread::setWaker({});
    std::thread again([&] { performOnMainThread([&] { ++ran; }, false); });
    again.join();
    EXPECT_EQ(mainthread::pump(), 1);
    EXPECT_EQ(ran, 1);
}

TEST(MainThreadQueue, TasksPostedBeforeTheEventLoopRunOnceItComes) {
    TestApp app;
    std::atomic<int> ran{0};
    std::thread early([&] { performOnMainThread([&] { ++ran; }, false); });
    early.join();
    int wakes = 0;
    mainthread::setWaker([&] { ++wakes; }); // the loop comes: it is told at once
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(mainthread::pump(), 1);
    EXPECT_EQ(ran, 1);
    mainthread::setWaker({});
}

// A waker points at something of the event loop. Once it is replaced, no worker may still be
// inside it, or the loop's objects would be used after they are gone.
TEST(MainThreadQueue, AReplacedWakerIsNeverCalledAgain) {
    TestApp app;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            performOnMainThread([] {}, false);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto loop = std::make_unique<std::atomic<int>>(0);
        mainthread::setWaker([target = loop.get()] { target->fetch_add(1); });
        std::this_thread::yield();
        mainthread::setWaker({});
        loop.reset(); // AddressSanitizer reports a waker call that comes after this
        mainthread::pump();
    }
    stop = true;
    poster.join();
    mainthread::pump();
}

} // namespace
