/*
 * Tests small parts of the platform layer: value conversions, message formatting, calls to the
 * main thread, bundle paths and SHA-256. The tests stand alone, but the bundle test has to clear
 * the executable path it sets, which is shared state.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/AlertRequest.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/Sha256.h"
#include "platform/Value.h"
#include "support/TestApp.h"

TEST(Value, ConversionsAndCopyOnWrite) {
    Value d = Value::dictionary();
    // 2^40 is 1099511627776, too large for 32 bits, so a narrowing conversion would show.
    d.set("n", uint64_t{1} << 40);
    d.set("s", "12");
    d.set("b", true);
    EXPECT_EQ(d["n"].toUInt64(), uint64_t{1} << 40);
    EXPECT_TRUE(d["n"].isUnsignedInteger());
    EXPECT_EQ(d["s"].toInt64(), 12);
    EXPECT_EQ(d["n"].toString(), "1099511627776");
    EXPECT_TRUE(d["missing"].isNull());
    EXPECT_EQ(d["missing"].toString(), "");
    // The later set on d must not reach this copy.
    Value snapshot = d;
    d.set("s", "changed");
    EXPECT_EQ(snapshot["s"].toString(), "12");
    Value a = Value::array();
    a.append(1);
    a.append("x");
    EXPECT_EQ(a.size(), 2u);
    EXPECT_TRUE(a.at(5).isNull());
    EXPECT_EQ(Value(-1).toInt64(), -1);
}

TEST(AlertRequest, FillsPlaceholdersInOrder) {
    // Two arguments for three placeholders: the one left over stays as text. In the next check
    // "%%" becomes "%" and uses up no argument.
    EXPECT_EQ(formatMessage("a %@ b %d c %@", {Value("x"), Value(42)}), "a x b 42 c %@");
    EXPECT_EQ(formatMessage("100%% of %lld", {Value(7)}), "100% of 7");
}

TEST(MainThread, WaitingCallsFromWorkersAndFromTheMainThread) {
    TestApp app;
    std::atomic<int> ran{0};
    // Queued instead, this would never return, since the waiting thread is the one that pumps.
    performOnMainThread([&] { ++ran; }, true);  // on the main thread: at once
    EXPECT_EQ(ran, 1);

    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        performOnMainThread([&] {
            EXPECT_TRUE(mainthread::isMainThread());
            ++ran;
        }, true);
        EXPECT_EQ(ran, 2);  // waited until it ran
        performOnMainThread([&] { ++ran; }, false);
        workerDone = true;
    });
    // Pumping must come before join: the worker blocks in its first call until this thread runs
    // the task. Both conditions are needed, as workerDone may be set before the last task has
    // raised ran to 3.
    EXPECT_TRUE(mainthread::pumpUntil([&] { return workerDone.load() && ran == 3; }));
    worker.join();
}

TEST(Bundle, FindsItselfFromTheExecutable) {
    bundle::setExecutablePathForTesting("/opt/x/Vemlo Recovery Software.app/Contents/MacOS/vemlo-recovery");
    EXPECT_EQ(bundle::bundlePath(), "/opt/x/Vemlo Recovery Software.app");
    EXPECT_EQ(bundle::resourcesPath(), "/opt/x/Vemlo Recovery Software.app/Contents/Resources");
    EXPECT_EQ(bundle::folderHoldingBundle(), "/opt/x");
    EXPECT_EQ(bundle::executableFolder(), "/opt/x/Vemlo Recovery Software.app/Contents/MacOS");
    bundle::setExecutablePathForTesting("/usr/bin/tool");
    // Outside an .app the resources are looked for beside the executable.
    EXPECT_EQ(bundle::resourcesPath(), "/usr/bin");
    bundle::setExecutablePathForTesting({});
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256::hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string abc(1000, 'a');
    Sha256 s;
    // Feeds 1000 times 1000 bytes, a million in all. As 1000 is no multiple of SHA-256's 64-byte
    // block, a remainder must carry over between updates.
    for (int i = 0; i < 1000; ++i)
        s.update(abc.data(), abc.size());
    EXPECT_EQ(s.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
