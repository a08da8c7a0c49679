#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/Keys.h"
#include "core/Sleep.h"
#include "core/Volume.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

using namespace std::chrono_literals;

namespace {

// Runs a hook on every progress report the scan waits for, on the main thread.
class HookedController : public RecordingAppController {
public:
    std::function<void()> onProgress;
    void updateProgress(const Value& update) override {
        RecordingAppController::updateProgress(update);
        if (onProgress)
            onProgress();
    }
};

struct Outcome {
    uint32_t entries = 0;   // what the pass counted
    size_t nodesAtStop = 0; // below the root when the stop was raised
    bool stopped = false;   // the stop was raised
    bool treeComplete = false;
};

// Scans a corpus volume through a Volume's scan entry on a worker, as the program does, while
// the test's thread plays the main thread. With stopMidPass the main thread raises the stop
// while the worker waits for its first progress report after entries were found (the FAT
// pass reports each folder it opens).
Outcome scan(const std::string& image, const std::string& content, bool treeScan, bool stopMidPass) {
    const auto path = corpus::fsImage(image);
    const auto manifest = corpus::fsManifest(image);
    const auto& volume = manifest["volumes"][0];
    TestApp app;
    HookedController controller;
    gAppController.store(&controller);
    auto v = Volume::initWithDictionary(
        disk::partitionDict(path, volume["sector_size"], volume["offset"], volume["size"], "DEV", content));
    Outcome out;
    if (!v) {
        ADD_FAILURE() << image << ": no Volume";
        gAppController.store(&app.controller);
        return out;
    }
    controller.onProgress = [&] {
        const NewDir* root = v->dirRoot;
        if (!stopMidPass || out.stopped || !root || !root->childList)
            return;
        out.nodesAtStop = recovered::descendants(root).size();
        v->setStopTreeThread(1);
        out.stopped = true;
    };
    std::atomic<bool> done{false};
    std::thread worker = threads::start("scan", [&] {
        if (treeScan)
            v->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
        else
            v->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
        done = true;
    });
    EXPECT_TRUE(worker.joinable());
    // A bound against a hang, not a speed target.
    EXPECT_TRUE(mainthread::pumpUntil([&] { return done.load(); }, 60s)) << image << ": the scan did not end";
    worker.join();
    mainthread::pump();
    out.entries = v->entryCount;
    for (const Value& u : controller.progressUpdates())
        out.treeComplete |= u.contains(keys::kTreeComplete);
    if (NewDir* root = v->dirRoot.exchange(nullptr))
        TreeBuildingOps::freeNDir(root);
    gAppController.store(&app.controller);
    return out;
}

TEST(ScanStop, AStopFromAnotherThreadEndsThePassAtOnce) {
    struct Case {
        const char* image;
        const char* content;
        bool treeScan;
    } cases[] = {
        {"fat32", "FAT32", false}, // the deleted-file entry
        {"fat16", "FAT16", true},  // the tree scan entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        if (corpus::fsImage(c.image).empty())
            GTEST_SKIP() << "corpus image " << c.image << " not found under " << corpus::root();
        const Outcome whole = scan(c.image, c.content, c.treeScan, false);
        const Outcome cut = scan(c.image, c.content, c.treeScan, true);
        ASSERT_TRUE(cut.stopped) << "no progress report came mid-pass";
        EXPECT_LE(cut.entries, cut.nodesAtStop) << "entries were still added after the stop";
        EXPECT_LT(cut.entries, whole.entries);
        EXPECT_TRUE(whole.treeComplete);
        EXPECT_TRUE(cut.treeComplete); // a stopped scan still hands over what it found
        EXPECT_TRUE(mainthread::pumpUntil([] { return keepAwakeThreadsRunning() == 0; }));
    }
}

} // namespace
