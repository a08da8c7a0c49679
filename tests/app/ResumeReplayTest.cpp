// A photo scan interrupted after a checkpoint and resumed through the window, as a user meets
// it after a crash: "Resume Recovery?" answered YES gives the files an uninterrupted scan gives.
#include <QComboBox>
#include <QLineEdit>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "WizardFixture.h"
#include "app/ResultsScreen.h"
#include "app/SignatureScreen.h"
#include "common/Utf16Text.h"
#include "core/AutoRecoveryFiles.h"
#include "support/Corpus.h"
#include "support/RecoveredTree.h"
#include "tree/NewDir.h"

namespace {

// Files below a root, by path of names below it, with their sizes.
std::map<std::string, uint64_t> filesAndSizes(const NewDir* root) {
    std::map<std::string, uint64_t> out;
    for (NewDir* node : recovered::descendants(root)) {
        if (node->fileType == kFolderType)
            continue;
        std::string path;
        for (const NewDir* d = node; d && d != root; d = d->pndirPointer)
            path = "/" + utf16ToUtf8(NewDirOps::fileNameOfDir(d)) + path;
        out[path] = node->fileSize;
    }
    return out;
}

class ResumeReplayTest : public WizardFixture {
protected:
    // The reformatted card twice on a disk of nothing else: once at its start, carved before
    // the first checkpoint, and once far behind it, carved only after a resume.
    static constexpr uint64_t kSecondCopy = 300000;      // sectors
    static constexpr uint64_t kDiskSectors = 320000;

    void SetUp() override {
        WizardFixture::SetUp();
        // The window's own sessions, scan worker and pair.
        services.openScanInfoAutoRecoveryAndScanThread = nullptr;
        services.rawScanStarted = nullptr;
        services.rawScanCompleted = nullptr;
        services.openScanInfoFile = nullptr;
        services.saveScanInfo = nullptr;
    }

    bool makeDisk() {
        const std::filesystem::path card = corpus::fsImage("exfat_reformat");
        if (card.empty())
            return false;
        image = dir / "card.img";
        const std::vector<uint8_t> bytes = readFile(card);
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.seekp(static_cast<std::streamoff>(kSecondCopy * 512));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        std::filesystem::resize_file(image, kDiskSectors * 512);
        lists.driveDictArray = std::make_shared<const Value::Array>(Value::Array{disk(image.string(), kDiskSectors * 512, {})});
        lists.volumeDictArray = std::make_shared<const Value::Array>();
        lists.volumeDictArrayHFSOnly = std::make_shared<const Value::Array>();
        return true;
    }

    // Advanced photo recovery of the disk with every type marked, an Ogg type of the user's
    // own among them (no media extension: only the user's choice keeps its files).
    void startPhotoScan() {
        create();
        delegate->awakeFromNib();
        click("buttonRecoverPhotos");
        click("buttonRecoverPhotosAdvanced");
        ASSERT_TRUE(waitFor([&] { return tab() == "Drives List" && !delegate->zeroTableViewDrivesList; }));
        pickDrive(image.string());
        ASSERT_EQ(tab(), "Signatures");
        SignatureScreen& screen = delegate->signatureScreen();
        ASSERT_TRUE(screen.sigRootArray() && !screen.sigRootArray()->empty()) << "the photo types did not load";
        if (!userTypeAdded) {
            screen.addNewSig();
            window().control<QComboBox>("comboBoxSigCategory")
                ->setCurrentText(QString::fromStdString((*screen.sigRootArray())[0]->category()));
            const std::pair<const char*, const char*> fields[] = {{"textFieldSigSoftware", "Ogg audio (mine)"},
                                                                  {"textFieldSigExtension", "ogg"},
                                                                  {"textFieldSigHeader", "4F 67 67 53"},
                                                                  {"textFieldSigOffset", "0"},
                                                                  {"textFieldMaxFileSize", "1"}};
            for (const auto& [name, value] : fields)
                window().control<QLineEdit>(name)->setText(QString::fromLatin1(value));
            screen.addNewSigOKClicked();
            ASSERT_TRUE(alerts->titles().empty()) << alerts->shown().back().message;
            userTypeAdded = true;
        }
        screen.selectAllSig();
        wizard().sigSelNextClicked();
        ASSERT_EQ(delegate->rawSearchMode, 3);
        ASSERT_EQ(tab(), "Progress");
    }

    void waitForResults() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab() == "Tree" && !delegate->resultsScreen().busy(); }, 300000))
            << "now on " << tab();
    }

    std::map<std::string, uint64_t> takeResultsAndClose() {
        delegate->resultsScreen().waitForWorker();
        std::map<std::string, uint64_t> files;
        if (std::shared_ptr<Volume> v = delegate->selectedVolume) {
            NewDir* root = v->dirRoot;
            files = filesAndSizes(root);
            delegate->resultsScreen().views().freeTree(root);
            v->setDirRoot(nullptr);
        }
        delegate.reset();
        QCoreApplication::processEvents();
        gAutoRecoveryLaunch = false;
        gScanRunning = false;
        return files;
    }

    std::filesystem::path image;
    bool userTypeAdded = false;
};

TEST_F(ResumeReplayTest, APhotoScanResumedAfterACheckpointEqualsTheUninterruptedScan) {
    const auto built = std::filesystem::path(VEMLO_BINARY_DIR) / "Vemlo Recovery Software.app/Contents/Resources";
    if (!std::filesystem::exists(built / "Sig_PR.dat"))
        GTEST_SKIP() << "the build's signature files are not made yet (build the whole project first)";
    if (!makeDisk())
        GTEST_SKIP() << "the shared corpus is absent (exfat_reformat)";
    std::filesystem::create_directories(bundle::resourcesPath());
    for (const char* name : {"Sig_PR.dat", "Sig_PR_backup.dat"})
        std::filesystem::copy_file(built / name, bundle::resourcesPath() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    const auto folder = autorecovery::folder();

    // Uninterrupted.
    startPhotoScan();
    waitForResults();
    const std::map<std::string, uint64_t> whole = takeResultsAndClose();
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(folder)));

    // Interrupted once the first checkpoint is on disk: the pair stays as a crash leaves it.
    services.rawScanCompleted = [] {};
    startPhotoScan();
    uint64_t position = 0;
    // The worker's handshake runs on this thread: it keeps serving events while it watches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (position == 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        position = autorecovery::readPosition(folder).value_or(0);
        if (position == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(position, 0u) << "no checkpoint was written";
    delegate->selectedVolume->setStopTreeThread(1);
    waitForResults();
    takeResultsAndClose();
    const uint64_t saved = autorecovery::readPosition(folder).value_or(0);
    // The resume starts at the checkpoint; the second copy must lie beyond it.
    ASSERT_LT(saved, kSecondCopy) << "the scan ran too far before it was stopped";

    // Resumed after "Resume Recovery?" at the next launch.
    services.rawScanCompleted = nullptr;
    alerts->script({1});
    create();
    delegate->awakeFromNib();
    delegate->applicationDidFinishLaunching();
    waitForResults();
    EXPECT_EQ(alerts->titles(), std::vector<std::string>{"Resume Recovery?"});
    EXPECT_EQ(delegate->scanMode, 3);
    EXPECT_EQ(delegate->selectedVolume->filterTreeForMedia, 1);
    const std::map<std::string, uint64_t> resumed = takeResultsAndClose();
    EXPECT_EQ(resumed, whole);
    size_t ogg = 0;
    for (const auto& [path, size] : whole)
        ogg += path.ends_with(".ogg");
    EXPECT_GE(ogg, 2u) << "the user's own type kept nothing";
    std::cout << "[ NOTE     ] " << whole.size() << " files uninterrupted, " << resumed.size()
              << " resumed from the checkpoint at sector " << saved << ", " << ogg << " of the user's type"
              << std::endl;
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(folder)));
}

} // namespace
