#include <map>

#include <QPushButton>

#include "ShellFixture.h"
#include "app/ResultsScreen.h"
#include "common/ByteOrder.h"
#include "common/Utf16Text.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "results/AutoRecoveryFile.h"
#include "results/RecoverySessionFile.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"

namespace {

// Files below a root by path of names, each with how often it appears.
std::map<std::string, int> filesBelow(const NewDir* root) {
    std::map<std::string, int> out;
    std::vector<std::pair<const NewDir*, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        auto [d, path] = stack.back();
        stack.pop_back();
        for (const NewDirP* c = d->showsDeleted == 1 ? d->deletedChildList : d->childList; c; c = c->next) {
            const std::string p = path + "/" + utf16ToUtf8(NewDirOps::fileNameOfDir(c->dir));
            if (c->dir->fileType == kFolderType)
                stack.push_back({c->dir, p});
            else
                ++out[p];
        }
    }
    return out;
}

class SessionsShellTest : public ShellFixture {
protected:
    // The sessions' own services, not the fixture's recorders.
    void useSessionServices() {
        services.openScanInfoAutoRecoveryAndScanThread = nullptr;
        services.rawScanStarted = nullptr;
        services.rawScanCompleted = nullptr;
        services.openScanInfoFile = nullptr;
        services.saveScanInfo = nullptr;
    }
    // A FAT volume at the start of a sparse gigabyte, scanned as its tree scan does.
    std::unique_ptr<Volume> scannedVolume(const std::filesystem::path& source) {
        const auto image = dir / "disk.img";
        std::filesystem::copy_file(source, image);
        std::filesystem::resize_file(image, uint64_t{1} << 30);
        auto v = Volume::initWithDictionary(disk::partitionDict(image, 512, 0, uint64_t{1} << 30, "Data", "FAT16"));
        v->startMakingTree(*ScanRequest::forRawSearchMode(5, 4, 0, {}));
        return v;
    }
};

// The window's resume path with the files an interrupted carving scan leaves: "Resume
// Recovery?" answered YES restores the tree, replays the scan from the saved position, and the
// finished tree lists every file once.
TEST_F(SessionsShellTest, ResumeRecoveryYesRestoresAndFinishesTheScan) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::unique_ptr<Volume> v = scannedVolume(fat16);
    const std::map<std::string, int> scanned = filesBelow(v->dirRoot);
    ASSERT_GT(scanned.size(), 20u);
    Sig jpg;
    jpg.setExtension("jpg");
    auto node = std::make_shared<SigNode>();
    node->setSig(jpg);
    v->sigArray = {node};
    auto_recovery_file::SaveRequest pass;
    pass.volume = v.get();
    pass.treeScanMode = 0;
    pass.settings.scanMode = 0;
    pass.settings.rawSearchMode = 1;
    ASSERT_TRUE(auto_recovery_file::saveScanInfoAutoRecovery(autorecovery::folder(), pass));
    std::vector<uint8_t> position(8);
    storeBE64(position.data(), 100000);
    writeFile(autorecovery::positionFile(autorecovery::folder()), position);
    TreeBuildingOps::freeNDir(v->dirRoot);
    v->setDirRoot(nullptr);

    useSessionServices();
    alerts->script({1});
    create();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(alerts->titles(), std::vector<std::string>{"Resume Recovery?"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->count("treeComplete") == 1; }, 120000));
    ASSERT_TRUE(delegate->selectedVolume);
    EXPECT_EQ(delegate->scanMode, 0);
    EXPECT_EQ(delegate->rawSearchMode, 1);
    const std::map<std::string, int> resumed = filesBelow(delegate->selectedVolume->dirRoot);
    EXPECT_EQ(resumed, scanned);
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(autorecovery::folder())));
    EXPECT_FALSE(gAutoRecoveryLaunch.load());
    TreeBuildingOps::freeNDir(delegate->selectedVolume->dirRoot);
    delegate->selectedVolume->setDirRoot(nullptr);
}

TEST_F(SessionsShellTest, ADamagedAutoRecoveryFileRestoresNothingAndSaysSo) {
    writeFile(autorecovery::recordFile(autorecovery::folder()), std::vector<uint8_t>(50, 0xFF));
    writeFile(autorecovery::positionFile(autorecovery::folder()), {});
    useSessionServices();
    alerts->script({1, 1});
    create();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 2; }));
    EXPECT_EQ(alerts->titles(), (std::vector<std::string>{"Resume Recovery?", "!Error"}));
    EXPECT_FALSE(delegate->selectedVolume);
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(autorecovery::folder())));
}

// A session opened from the main screen is read, rebound (its disk is not listed here: the
// stored path is dropped and the user told) and shown; elsewhere it is refused; a damaged one
// is refused with its alert.
TEST_F(SessionsShellTest, OpeningASessionRebindsShowsAndRefuses) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::unique_ptr<Volume> v = scannedVolume(fat16);
    recovery_session::SaveRequest request;
    request.volume = v.get();
    request.dirRoot = v->dirRoot;
    request.settings.scanMode = 4;
    request.settings.rawSearchMode = 5;
    request.settings.isPTListOrPTScanListChosen = 0;
    const std::string path = (dir / "s.zsf").string();
    ASSERT_TRUE(recovery_session::saveScanInfo(path, request).saved);
    const std::map<std::string, int> scanned = filesBelow(v->dirRoot);
    TreeBuildingOps::freeNDir(v->dirRoot);
    v->setDirRoot(nullptr);

    useSessionServices();
    create();
    delegate->selectTabViewItemWithIdentifier("Main Screen");
    delegate->openScanInfoFile(path);
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 2; }));
    EXPECT_EQ(alerts->titles(), (std::vector<std::string>{"Drive Not Connected", "Recovery Session Opened"}));
    EXPECT_EQ(alerts->shown()[1].message, "From File: " + path);
    ASSERT_TRUE(delegate->selectedVolume);
    EXPECT_EQ(delegate->selectedVolume->path(), "");
    EXPECT_EQ(delegate->selectedVolume->openedScanInfo, 1);
    EXPECT_EQ(filesBelow(delegate->selectedVolume->dirRoot), scanned);
    EXPECT_EQ(delegate->rawSearchMode, 5);
    EXPECT_EQ(window().currentTabIdentifier(), QStringLiteral("Tree"));

    delegate->openScanInfoFile(path);
    EXPECT_EQ(alerts->titles().back(), "! Can not open recovery session file now");

    // The shown tree saved again: once where it can be written, once where it cannot.
    delegate->resultsScreen().waitForWorker();
    const std::string again = (dir / "again.zsf").string();
    delegate->saveScanInfoToPath(again);
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 4; }));
    EXPECT_TRUE(window().control<QPushButton>("buttonTreeShowDeleted")->isEnabled());
    EXPECT_EQ(alerts->titles().back(), "Recovery Session File Saved");
    const recovery_session::OpenResult saved = recovery_session::openScanInfo(again);
    ASSERT_TRUE(saved.session);
    // The unbound session keeps the sectors it was opened with.
    EXPECT_EQ(saved.session->first5Sectors, recovery_session::openScanInfo(path).session->first5Sectors);
    EXPECT_TRUE(saved.session->first5Sectors);
    delegate->saveScanInfoToPath((dir / "no" / "such" / "x.zsf").string());
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 5; }));
    EXPECT_EQ(alerts->titles().back(), "! Error");
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());

    std::filesystem::resize_file(path, 1500);
    delegate->selectTabViewItemWithIdentifier("Main Screen");
    delegate->openScanInfoFile(path);
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 6; }));
    EXPECT_EQ(alerts->titles().back(), "! Error");
    EXPECT_EQ(alerts->shown().back().message, "This recovery session file is incomplete.");
    // The window frees a shown tree when the user leaves the results.
    delegate->resultsScreen().waitForWorker();
    NewDir* root = delegate->selectedVolume->dirRoot;
    delegate->resultsScreen().views().freeTree(root);
    delegate->selectedVolume->setDirRoot(nullptr);
}

} // namespace
