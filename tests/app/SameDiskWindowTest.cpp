// The window on a real disk being recovered, every kind the scratch disk makes (btrfs whole, as
// subvol=, an inner subvolume, read through loops over its loop or its image; exFAT; an overlay,
// NTFS, fuse2fs and bindfs standing on it): saved files, sessions and the auto-recovery pair all
// go through the destination check the window uses, and nothing of the program's own lands on
// that disk.
#include <filesystem>
#include <iostream>
#include <memory>

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "app/QtAlertPresenter.h"
#include "app/ResultsFixture.h"
#include "app/SaveDataFlow.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "platform/Bundle.h"
#include "results/FinishedTree.h"
#include "support/DiskFixture.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDisk.h"

namespace {

namespace fs = std::filesystem;

// The results of a scan of device shown, every entry marked, ready to be saved.
class MarkedResultsFixture : public ResultsFixture {
protected:
    void showMarkedTree(const std::string& device) {
        FinishedTree t;
        t.putOnSectors(u"", u"a.jpg", 1000, 2, 2);
        t.finish();
        std::shared_ptr<Volume> v(
            Volume::initWithDictionary(disk::partitionDict(device, 512, 0, 1 << 20, "Scratch", "FAT16")));
        ASSERT_TRUE(v);
        v->dirRoot = t.root;
        t.root = nullptr;
        ASSERT_NO_FATAL_FAILURE(show(v));
        screen().views().mark(screen().views().dirRootTemp(), 1);
        screen().countMarkedDataAndFiles();
    }
    void TearDown() override {
        if (delegate)
            delegate->saveDataFlow().waitUntilDone();
        ResultsFixture::TearDown();
    }
};

class SameDiskWindowTest : public MarkedResultsFixture,
                           public ::testing::WithParamInterface<ScratchDisk::Kind> {
protected:
    void SetUp() override {
        disk = std::make_unique<ScratchDisk>(GetParam());
        if (!disk->ready())
            GTEST_SKIP() << ScratchDisk::nameOf(GetParam()) << ": " << disk->why();
        fs::create_directory(disk->place() / "sub");
        before = disk->contents();
        // The program's own folder stands on the scanned disk too, so that the choice of the
        // pair's folder reaches the folders that lie on it for real.
        services.onDiskOf = [](const fs::path& folder, const std::string& device) {
            return folder == bundle::executableFolder() ? samedisk::Place::OnSource
                                                        : samedisk::placeOf(folder.string(), device);
        };
        ResultsFixture::SetUp();
        showMarkedTree(disk->device());
    }
    // The last alert refuses the destination as one on the disk being recovered or, where the
    // check cannot tell the disk, names the FUSE mount it stopped at with its type, and says
    // what would let it be told: mounting it again by full path, or else another drive.
    void expectRefusedOnTheSource() {
        ASSERT_FALSE(alerts->shown().empty());
        EXPECT_EQ(alerts->titles().back(), "! Can not save");
        const std::string message = alerts->shown().back().message;
        if (disk->storageUnnamed()) {
            EXPECT_NE(message.find("could not be determined"), std::string::npos) << message;
            EXPECT_NE(
                message.find("the mount " + disk->place().string() + " (" + disk->unnamedType() + "): "),
                std::string::npos)
                << message;
            const std::string another = "choose a folder on another drive.";
            EXPECT_NE(message.find("Please " + (disk->remountHelps() ? "mount " + disk->place().string() +
                                                                           " again naming its storage by "
                                                                           "full path, or " +
                                                                           another
                                                                     : another)),
                      std::string::npos)
                << message;
        } else {
            EXPECT_NE(message.find("lies on the drive or volume being recovered"), std::string::npos)
                << message;
        }
        EXPECT_EQ(disk->contents(), before);
    }
    std::unique_ptr<ScratchDisk> disk;
    std::set<std::string> before;
};

TEST_P(SameDiskWindowTest, SavesSessionsAndThePairStayOffTheDisk) {
    // Saved files: a new folder there, the disk's own folder, and paths that lead there only as
    // the kernel resolves them (a link's "..", a ".." through a folder not made yet); nothing is
    // made on the way either.
    const fs::path x = dir / "x";
    fs::create_directory(x);
    fs::create_directory_symlink(disk->place() / "sub", x / "link");
    const fs::path onDisk = fs::relative(disk->place(), x);
    for (const fs::path& chosen :
         {disk->place() / "out", disk->place(), x / "link" / ".." / "out", x / "nx" / ".." / onDisk / "out"}) {
        SCOPED_TRACE(chosen.string());
        delegate->saveDataFlow().folderChosen(QString::fromStdString(chosen.string()));
        expectRefusedOnTheSource();
        EXPECT_FALSE(delegate->saveDataFlow().saving());
        EXPECT_EQ(std::distance(fs::directory_iterator(x), fs::directory_iterator()), 1) << "only the link";
    }
    // A recovery session, also named through a link's "..".
    for (const fs::path& chosen : {disk->place() / "s.zsf", x / "link" / ".." / "s.zsf"}) {
        delegate->saveScanInfoToPath(chosen.string());
        expectRefusedOnTheSource();
        EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    }

    // The pair: the state folder on the disk is passed over for the runtime folder elsewhere,
    // and with both on it the scan goes without a pair; nothing is made there meanwhile.
    const ScopedEnv stateHome("XDG_STATE_HOME", (disk->place() / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    delegate->chooseAutoRecoveryFolder(disk->device());
    EXPECT_EQ(delegate->autoRecoveryFolder(), dir / "run" / "vemlo-recovery");
    const ScopedEnv runtimeOnDisk("XDG_RUNTIME_DIR", (disk->place() / "run").string());
    delegate->chooseAutoRecoveryFolder(disk->device());
    EXPECT_EQ(delegate->autoRecoveryFolder(), fs::path());
    EXPECT_EQ(disk->contents(), before);
}

// The refusal of a folder on a FUSE mount whose storage cannot be told (an image named
// relatively; a folder served from another tree), as the user meets it over the results: a real
// message box that shows its whole text, what could not be told and what to do. Pictured for the
// folder VEMLO_SCREENSHOTS names (see scripts/screenshots).
class SameDiskAlertPicture : public MarkedResultsFixture {
protected:
    void picture(ScratchDisk::Kind kind, const char* name) {
        const char* folder = std::getenv("VEMLO_SCREENSHOTS");
        if (!folder || !*folder)
            GTEST_SKIP() << "VEMLO_SCREENSHOTS names no folder";
        const ScratchDisk disk(kind);
        if (!disk.ready())
            GTEST_SKIP() << ScratchDisk::nameOf(kind) << ": " << disk.why();
        window().resize(delegate->initialWindowSize);
        window().show();
        ASSERT_NO_FATAL_FAILURE(showMarkedTree(disk.device()));
        delegate->saveDataFlow().folderChosen(QString::fromStdString((disk.place() / "out").string()));
        ASSERT_FALSE(alerts->shown().empty());
        const AlertPanel panel = alerts->shown().back();
        ASSERT_EQ(panel.title, "! Can not save");
        std::cout << "the alert: " << panel.title << "\n" << panel.message << std::endl;

        const QString file = QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name));
        bool shot = false;
        QTimer timer;
        timer.setInterval(300);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    // Whole: the text's label as tall as its lines need, the box on the screen.
                    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                    EXPECT_TRUE(label && label->heightForWidth(label->width()) <= label->height());
                    EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
                    shot = window().screen()->grabWindow(0).save(file);
                    box->done(0);
                    timer.stop();
                    return;
                }
        });
        timer.start();
        QtAlertPresenter(&window()).runModal(panel);
        EXPECT_TRUE(shot) << file.toStdString();
    }
};

TEST_F(SameDiskAlertPicture, RelativeFuseMountRefused) {
    picture(ScratchDisk::Kind::FuseImageByRelativeName, "8-samedisk-01-alert-relative-fuse.png");
}

TEST_F(SameDiskAlertPicture, FolderServedFromAnotherTreeRefused) {
    picture(ScratchDisk::Kind::SshfsFromStartFolder, "8-samedisk-02-alert-served-elsewhere.png");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SameDiskWindowTest, ::testing::ValuesIn(ScratchDisk::allKinds()),
                         [](const auto& info) { return ScratchDisk::testNameOf(info.param); });

// Where the destination's disk cannot be told, saved files and sessions are refused with a
// message that names the mount, its type and why, and the pair passes the folder over, the
// scan's alert naming the folders passed over and why.
class UnknownDiskWindowTest : public ResultsFixture {
protected:
    void SetUp() override {
        services.onDiskOf = [](const fs::path&, const std::string&) {
            samedisk::Place place(samedisk::Place::Unknown);
            place.mountPoint = "/mnt/enc";
            place.type = "fuse.encfs";
            place.cause = "its FUSE program names no storage that can be followed (\"encfs\")";
            return place;
        };
        ResultsFixture::SetUp();
    }
};

TEST_F(UnknownDiskWindowTest, ADestinationWhoseDiskIsUnknownIsRefused) {
    FinishedTree t;
    t.putOnSectors(u"", u"a.jpg", 1000, 2, 2);
    t.finish();
    auto v = std::make_shared<Volume>();
    v->dirRoot = t.root;
    t.root = nullptr;
    ASSERT_NO_FATAL_FAILURE(show(v));
    fs::create_directory(dir / "out");
    delegate->saveScanInfoToPath((dir / "out" / "s.zsf").string());
    ASSERT_FALSE(alerts->shown().empty());
    EXPECT_EQ(alerts->titles().back(), "! Can not save");
    const std::string told = "the mount /mnt/enc (fuse.encfs): its FUSE program names no storage that can be "
                             "followed (\"encfs\")";
    EXPECT_EQ(alerts->shown().back().message,
              "The destination's disk could not be determined, so it may lie on the drive or volume being "
              "recovered: " +
                  told + ". Nothing was written there. Please choose a folder on another drive.");
    EXPECT_FALSE(fs::exists(dir / "out" / "s.zsf"));
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());

    const ScopedEnv stateHome("XDG_STATE_HOME", (dir / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    delegate->chooseAutoRecoveryFolder("/dev/sdz");
    EXPECT_EQ(delegate->autoRecoveryFolder(), fs::path());
    delegate->rawScanStartedSession(v.get()); // the window's own auto-recovery writer
    ASSERT_TRUE(waitFor([&] { return v->pauseThread() == 0 && settled(); }));
    ASSERT_EQ(alerts->titles().back(), "! No auto-recovery record");
    const std::string message = alerts->shown().back().message;
    for (const fs::path& folder :
         {bundle::executableFolder(), dir / "state" / "vemlo-recovery", dir / "run" / "vemlo-recovery"})
        EXPECT_NE(message.find(folder.string() + ": its disk could not be determined (" + told + ")"),
                  std::string::npos)
            << message;
    EXPECT_FALSE(fs::exists(dir / "state" / "vemlo-recovery"));
}

} // namespace
