#include <fstream>
#include <span>

#include <gtest/gtest.h>

#include "common/AppController.h"
#include "common/Keys.h"
#include "core/AutoRecoveryFiles.h"
#include "core/ScanCheckpoint.h"
#include "core/ScanController.h"
#include "core/Volume.h"
#include "platform/MainThread.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"
#include "tree/NodeRecord.h"
#include "ScanFakes.h"

// The scan on its worker thread, as the window runs it, with this test's thread as the main
// thread: stops, pauses and what a stopped scan leaves on disk.
namespace {

using namespace scanfakes;
using namespace std::chrono_literals;

std::u16string number16(size_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// A shell that can act on the reports it is shown and hold the pause flag up.
class Shell : public RecordingAppController {
public:
    std::function<void(const Value&)> onProgress;
    bool holdPause = false;

    void updateProgress(const Value& update) override {
        RecordingAppController::updateProgress(update);
        if (onProgress)
            onProgress(update);
    }
    void rawScanStarted(Volume* v) override {
        RecordingAppController::rawScanStarted(v);
        v->setPauseThread(1);
        if (!holdPause)
            v->setPauseThread(0);
    }
    bool treeComplete() const {
        for (const Value& u : progressUpdates())
            if (u[keys::kTreeComplete].toBool())
                return true;
        return false;
    }
};

struct WorkerScan {
    TestApp app;
    Shell shell;
    std::shared_ptr<RecordingPasses> passes = std::make_shared<RecordingPasses>();
    std::shared_ptr<Volume> volume;

    explicit WorkerScan(const Value& dictionary) : volume(Volume::initWithDictionary(dictionary)) {
        gAppController.store(&shell);
        volume->setRawSearchStart(0, 100);
    }
    ~WorkerScan() {
        mainthread::pump();
        freeTree(*volume);
        gAppController.store(&app.controller);
    }
    ScanEnvironment environment(std::shared_ptr<const CarvingDriverTable> drivers = nullptr,
                                std::filesystem::path folder = {}) const {
        ScanEnvironment env;
        env.passes = passes;
        env.drivers = std::move(drivers);
        env.autoRecoveryFolder = std::move(folder);
        return env;
    }
};

// A stop raised on the main thread while the worker waits there for a report to be shown: the
// main thread does not wait for the worker, the worker sees the stop and the scan ends.
TEST(ScanController, StopRaisedWhileTheWorkerWaitsOnTheMainThreadEndsTheScan) {
    auto clock = std::make_shared<InstantClock>();
    ClockScope scope(clock);
    // A volume so large that only a stop ends its (stand-in) carving soon.
    WorkerScan w(mountedVolume("FAT32", uint64_t{1} << 40));
    ScanController scan;
    int stops = 0;
    w.shell.onProgress = [&](const Value& update) {
        // The driver's first start report: the worker waits for this call to return.
        if (update.contains(keys::kBarMaxValue) && stops++ == 0)
            scan.stop();
    };
    ASSERT_TRUE(scan.start(w.volume, *ScanRequest::forRawSearchMode(1, 2, 0, {}), w.environment()));
    EXPECT_FALSE(scan.start(w.volume, *ScanRequest::forRawSearchMode(0, 0, 0, {}))) << "one scan at a time";
    EXPECT_TRUE(mainthread::pumpUntil([&] { return scan.finished(); }, 60s)) << "the scan did not end";
    scan.join();
    mainthread::pump();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(w.volume->stopTreeThread());
    EXPECT_TRUE(w.shell.treeComplete());
    EXPECT_TRUE(w.passes->called("processDuplicateEntries"));
    // A finished controller starts the next scan.
    w.volume->setStopTreeThread(0);
    freeTree(*w.volume);
    ASSERT_TRUE(scan.start(w.volume, *ScanRequest::forRawSearchMode(0, 0, 0, {}), w.environment()));
    EXPECT_TRUE(mainthread::pumpUntil([&] { return scan.finished(); }, 60s));
}

// The shell never lowers the pause flag (its writer died): a stop still ends the wait, the
// driver does not start, and the scan ends with its report.
TEST(ScanController, StopRaisedDuringThePauseEndsTheScan) {
    auto clock = std::make_shared<ManualClock>();
    ClockScope scope(clock);
    WorkerScan w(mountedVolume("FAT32"));
    w.shell.holdPause = true;
    auto drivers = std::make_shared<DriverLog>();
    ScanController scan;
    ASSERT_TRUE(scan.start(w.volume, *ScanRequest::forRawSearchMode(1, 0, 0, {}), w.environment(recordingDrivers(drivers))));
    // The worker keeps looking at the flag while it stays up.
    ASSERT_TRUE(mainthread::pumpUntil([&] { return clock->sleepers() == 1; }, 60s));
    clock->advance(1s);
    ASSERT_TRUE(mainthread::pumpUntil([&] { return clock->sleepers() == 1; }, 60s));
    EXPECT_FALSE(scan.finished());
    scan.stop();
    clock->advance(1s);
    EXPECT_TRUE(mainthread::pumpUntil([&] { return scan.finished(); }, 60s));
    scan.join();
    mainthread::pump();
    EXPECT_TRUE(drivers->copy().empty());
    EXPECT_TRUE(w.shell.treeComplete());
}

// The controller can go while its scan still runs (the shell never waits for a worker): the
// worker keeps its Volume alive and ends on its own.
TEST(ScanController, ARunningScanOutlivesItsController) {
    auto clock = std::make_shared<ManualClock>();
    ClockScope scope(clock);
    WorkerScan w(mountedVolume("FAT32"));
    w.shell.holdPause = true;
    std::weak_ptr<Volume> watched = w.volume;
    {
        ScanController scan;
        ASSERT_TRUE(scan.start(w.volume, *ScanRequest::forRawSearchMode(1, 0, 0, {}), w.environment()));
        ASSERT_TRUE(mainthread::pumpUntil([&] { return clock->sleepers() == 1; }, 60s));
    } // stops and lets go
    NewDir* root = w.volume->dirRoot;
    w.volume.reset();
    EXPECT_FALSE(watched.expired());
    clock->advance(1s);
    EXPECT_TRUE(mainthread::pumpUntil([&] { return watched.expired(); }, 60s));
    EXPECT_TRUE(w.shell.treeComplete());
    TreeBuildingOps::freeNDir(root);
    w.volume = Volume::initWithDictionary(mountedVolume("FAT32"));
}

// A worker stopped in the middle of carving leaves every file it registered in the
// auto-recovery file, parent before child, each record whole.
TEST(ScanController, AWorkerStoppedMidRunLeavesRecordsThatReadBack) {
    auto clock = std::make_shared<InstantClock>();
    ClockScope scope(clock);
    TempDir dir;
    WorkerScan w(mountedVolume("FAT32"));
    auto registered = std::make_shared<std::atomic<int>>(0);
    auto table = std::make_shared<CarvingDriverTable>();
    for (size_t i = 0; i < kCarvingDriverCount; ++i)
        table->set(static_cast<CarvingDriver>(i), [registered](const CarvingRun& run) {
            ScanCheckpoint checkpoint(run.autoRecoveryFolder, 1);
            NewDir* folder = newNDir();
            run.volume.createSignatureSearchFolderNode(folder, u"JPG Files", u".jpg");
            for (uint64_t u = 0; u < 100000 && !run.volume.stopTreeThread(); ++u) {
                checkpoint.unit(u);
                run.volume.addDetailsToNdir(folder, 1000 + u, 100 + 4 * u, checkpoint.recordFileDescriptor());
                checkpoint.fileRegistered();
                registered->fetch_add(1);
                Value update = Value::dictionary();
                update.set(keys::kFiles, static_cast<int>(u));
                app::updateProgress(update);
            }
            if (!folder->pndirPointer)
                TreeBuildingOps::freeNDir(folder);
        });
    ScanController scan;
    // The shell makes the pair during the handshake.
    w.shell.onProgress = [&](const Value&) {
        if (*registered >= 25)
            scan.stop();
    };
    ASSERT_TRUE(autorecovery::createPair(dir.path()));
    ASSERT_TRUE(scan.start(w.volume, *ScanRequest::forRawSearchMode(1, 2, 0, {}), w.environment(table, dir.path())));
    ASSERT_TRUE(mainthread::pumpUntil([&] { return scan.finished(); }, 60s));
    scan.join();
    const int files = registered->load();
    EXPECT_GE(files, 25);
    EXPECT_LT(files, 100000);

    std::ifstream in(autorecovery::recordFile(dir.path()), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<node_record::Parsed> records;
    for (size_t at = 0; at < bytes.size();) {
        const auto r = node_record::parse(std::span(bytes).subspan(at));
        ASSERT_TRUE(r) << "record " << records.size() << " is cut at byte " << at;
        records.push_back(*r);
        at += r->recordSize;
    }
    ASSERT_EQ(records.size(), static_cast<size_t>(files) + 1);
    EXPECT_EQ(records[0].fileType, kFolderType);
    EXPECT_EQ(records[0].name, u"JPG Files");
    for (size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].parentKey, records[0].nodeKey);
        EXPECT_EQ(records[i].name, u"file" + number16(i) + u".jpg");
        EXPECT_EQ(records[i].fileSize, 1000 + (i - 1));
        ASSERT_EQ(records[i].extents.size(), 1u);
        EXPECT_EQ(records[i].extents[0].first, 100 + 4 * (i - 1));
    }
}

} // namespace
