// Quitting while every kind of worker runs: nothing a worker uses is freed under it, and no
// worker outlives the application (AddressSanitizer and LeakSanitizer watch the whole run).
#include <gtest/gtest.h>

#include <thread>

#include "ShellFixture.h"
#include "app/ScanWizard.h"
#include "core/Volume.h"
#include "platform/Thread.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "tree/NewDir.h"

using namespace std::chrono_literals;

namespace {

class QuitWhileWorking : public ShellFixture {
protected:
    // A copy of a corpus FAT volume at the start of a sparse gigabyte.
    std::filesystem::path sparseDisk(const std::filesystem::path& source) {
        const auto image = dir / "disk.img";
        std::filesystem::copy_file(source, image);
        std::filesystem::resize_file(image, uint64_t{1} << 30);
        return image;
    }
    std::shared_ptr<Volume> volumeOn(const std::filesystem::path& image) {
        return Volume::initWithDictionary(
            disk::partitionDict(image, 512, 0, uint64_t{1} << 30, "Data", "FAT16"));
    }
};

TEST_F(QuitWhileWorking, TheDriveListTheLostVolumeScanTheSessionWriterAndTheScanAllEnd) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    const auto image = sparseDisk(fat16);
    // A rebuild of the lists that takes a while, as on a machine with slow disks.
    services.buildDriveLists = [] {
        std::this_thread::sleep_for(300ms);
        return DriveLists{};
    };
    services.rawScanStarted = nullptr; // the delegate's own handshake: the auto-recovery writer
    create();                          // starts the first rebuild
    delegate->initialDriveList();

    // The session writer works on a scanned tree that only the delegate holds.
    std::shared_ptr<Volume> scanned = volumeOn(image);
    scanned->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
    ASSERT_TRUE(scanned->dirRoot.load());
    NewDir* scannedTree = scanned->dirRoot;
    delegate->selectedVolume = scanned;
    delegate->rawScanStartedSession(scanned.get());
    std::weak_ptr<Volume> writerVolume = scanned;
    scanned.reset(); // the delegate's alone: it goes with the delegate

    std::shared_ptr<DMedia> drive(disk::media(image));
    ASSERT_TRUE(drive);
    ASSERT_TRUE(
        delegate->scanWizard().startVolumeScanWorker(drive, std::make_shared<DMedia::VolumeScanLists>()));
    std::weak_ptr<DMedia> lostVolumeDrive = drive;
    drive.reset();

    std::shared_ptr<Volume> scanning = volumeOn(image);
    gScanRunning = true;
    ASSERT_TRUE(
        delegate->scanWizard().startScanWorker(scanning, *ScanRequest::forRawSearchMode(5, 4, 0, {})));

    // Quit at once: the workers are mid-way, several of them waiting for the main thread.
    EXPECT_GT(threads::running(), 0);
    const auto start = std::chrono::steady_clock::now();
    delegate.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "no worker held up the quit";
    EXPECT_EQ(threads::running(), 0);
    EXPECT_TRUE(writerVolume.expired());
    EXPECT_TRUE(lostVolumeDrive.expired());
    EXPECT_EQ(scanning.use_count(), 1) << "the scan worker let its volume go";
    TreeBuildingOps::freeNDir(scannedTree);
    if (NewDir* root = scanning->dirRoot)
        TreeBuildingOps::freeNDir(root);
}

// The application object goes while a worker still reports: what it posts afterwards, waiting
// or not, is dropped and never touches the freed event loop. Answers how many posts ran.
int postsRunAfterTheApplicationWent() {
    int argc = 1;
    char name[] = "test_app";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    installQtMainThreadDispatcher(app.get());
    std::atomic<int> ran{0};
    std::atomic<bool> appGone{false};
    std::thread worker([&] {
        performOnMainThread([&] { ++ran; }, false); // before the loop: still queued when it goes
        while (!appGone)
            std::this_thread::yield();
        performOnMainThread([&] { ++ran; }, true);
        performOnMainThread([&] { ++ran; }, false);
    });
    std::this_thread::sleep_for(20ms);
    app.reset();
    appGone = true;
    worker.join();
    return ran.load();
}

} // namespace

// In a process of its own: an application object may be made only once.
TEST(QtMainThreadDispatcherDeathTest, PostsAfterTheApplicationIsGoneAreDropped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(postsRunAfterTheApplicationWent()), ::testing::ExitedWithCode(0), "");
}
