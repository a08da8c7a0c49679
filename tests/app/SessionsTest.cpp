#include <map>
#include <mutex>
#include <set>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "ShellFixture.h"
#include "app/QtAlertPresenter.h"
#include "app/ResultsScreen.h"
#include "app/ScanWizard.h"
#include "app/StartFolder.h"
#include "results/ui/ResultOutlineModel.h"
#include "app/OutlineViewHighlightingRow.h"
#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "common/Utf16Text.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "platform/Log.h"
#include "results/AutoRecoveryFile.h"
#include "results/RecoverySessionFile.h"
#include "signatures/Sig.h"
#include "signatures/SigNode.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;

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

// Holds the auto-recovery writer that logs the helper's refusal (the first of a delegate, just
// after it has lowered the pause flag) until released, or for 100 ms.
class WriterHold {
public:
    WriterHold() {
        previous_ = logging::setSink([this](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            if (line.find("helper program not started") == std::string::npos)
                return;
            std::unique_lock lock(mutex_);
            releasedCv_.wait_for(lock, 100ms, [this] { return released_; });
        });
    }
    ~WriterHold() { logging::setSink(std::move(previous_)); }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        releasedCv_.notify_all();
    }

private:
    logging::Sink previous_;
    std::mutex mutex_;
    std::condition_variable releasedCv_;
    bool released_ = false;
};

class SessionsShellTest : public ShellFixture {
protected:
    // Launches on the pair in the auto-recovery folder and answers YES to resuming it: the pair
    // is found damaged, nothing is restored and the record file is moved aside.
    void launchOnADamagedPair() {
        useSessionServices();
        alerts->script({1, 1});
        create();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 2; }));
        EXPECT_EQ(alerts->titles(), (std::vector<std::string>{"Resume Recovery?", "!Error"}));
        EXPECT_FALSE(delegate->selectedVolume);
        EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(autorecovery::folder())));
    }
    // The sessions' own services, not the fixture's recorders.
    void useSessionServices() {
        services.openScanInfoAutoRecoveryAndScanThread = nullptr;
        services.rawScanStarted = nullptr;
        services.rawScanCompleted = nullptr;
        services.openScanInfoFile = nullptr;
        services.saveScanInfo = nullptr;
    }
    // A session of the FAT volume below (its tree, modes 4 and 5, its disk's first sectors),
    // with the files it holds.
    std::string savedSession(const std::filesystem::path& fat16, std::map<std::string, int>& files) {
        std::unique_ptr<Volume> v = scannedVolume(fat16);
        recovery_session::SaveRequest request;
        request.volume = v.get();
        request.dirRoot = v->dirRoot;
        request.settings.scanMode = 4;
        request.settings.rawSearchMode = 5;
        request.settings.isPTListOrPTScanListChosen = 0;
        const std::string path = (dir / "s.zsf").string();
        EXPECT_TRUE(recovery_session::saveScanInfo(path, request).saved);
        files = filesBelow(v->dirRoot);
        TreeBuildingOps::freeNDir(v->dirRoot);
        v->setDirRoot(nullptr);
        return path;
    }
    // One listed disk, "/dev/slowdisk", whose first bytes (those of disk.img) come only once
    // the test lets them.
    struct SlowDisk {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        std::atomic<int> reads{0};
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            cv.notify_all();
        }
    };
    void TearDown() override {
        if (slow)
            slow->release();
        ShellFixture::TearDown();
    }
    // Opens the session from home; returns once the opening thread waits on the slow disk.
    void openHeldBySlowDisk(const std::string& path) {
        slow = listSlowDisk();
        useSessionServices();
        create();
        ASSERT_TRUE(waitFor([&] { return delegate->driveDictArray()->size() == 1; }));
        delegate->openScanInfoFile(path);
        ASSERT_TRUE(waitFor([&] { return slow->reads.load() == 1; }));
    }
    std::shared_ptr<SlowDisk> slow;
    std::shared_ptr<SlowDisk> listSlowDisk() {
        auto slow = std::make_shared<SlowDisk>();
        const auto image = dir / "disk.img";
        services.buildDriveLists = [image] {
            DriveLists l;
            l.driveDictArray = std::make_shared<const Value::Array>(
                Value::Array{disk::driveDict("/dev/slowdisk", uint64_t{1} << 30)});
            return l;
        };
        services.readDeviceStart = [slow, image](const std::string&, void* buffer, size_t length) {
            ++slow->reads;
            std::unique_lock lock(slow->mutex);
            slow->cv.wait(lock, [&] { return slow->released; });
            std::ifstream in(image, std::ios::binary);
            in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
            return static_cast<size_t>(in.gcount()) == length;
        };
        return slow;
    }
    // The delegate with its own sessions and results screen, its window set up.
    void createWithOwnScreens() {
        useSessionServices();
        useOwnResultsScreen();
        create();
        delegate->awakeFromNib();
    }
    // Answers the next file dialog once it shows: accepted with the file, or cancelled.
    void answerFileDialog(std::optional<QString> file) {
        auto* timer = new QTimer(delegate.get());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, file] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                timer->stop();
                timer->deleteLater();
                if (file) {
                    dialog->selectFile(*file);
                    static_cast<QDialog*>(dialog)->accept(); // through the dialog, as its button does
                } else {
                    dialog->reject();
                }
                return;
            }
        });
        timer->start();
    }
    QString text(const char* name) {
        auto* l = window().control<QLabel>(name);
        return l ? l->text() : QString();
    }
    void freeShownTree() {
        delegate->resultsScreen().waitForWorker();
        if (!delegate->selectedVolume)
            return;
        NewDir* root = delegate->selectedVolume->dirRoot;
        delegate->resultsScreen().views().freeTree(root);
        delegate->selectedVolume->setDirRoot(nullptr);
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
    // Resume mode lasts until the user leaves the results of the replayed scan.
    EXPECT_TRUE(gAutoRecoveryLaunch.load());
    TreeBuildingOps::freeNDir(delegate->selectedVolume->dirRoot);
    delegate->selectedVolume->setDirRoot(nullptr);
}

TEST_F(SessionsShellTest, ADamagedAutoRecoveryFileRestoresNothingAndSaysSo) {
    writeFile(autorecovery::recordFile(autorecovery::folder()), std::vector<uint8_t>(50, 0xFF));
    writeFile(autorecovery::positionFile(autorecovery::folder()), {});
    launchOnADamagedPair();
    // Not deleted: both kept under a dated name, and the alert says where.
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(autorecovery::folder()))
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(readFile(kept[0]).size() + readFile(kept[1]).size(), 50u);
    for (const std::string& path : kept)
        EXPECT_NE(alerts->shown()[1].message.find(path), std::string::npos) << alerts->shown()[1].message;
    EXPECT_FALSE(gAutoRecoveryLaunch.load());
}

// The launch check looks at the pair by name; the read after it judges the position file it
// opens. One swapped for a link to a file holding a position while "Resume Recovery?" is asked
// restores nothing, as a damaged pair.
TEST_F(SessionsShellTest, APositionFileSwappedForALinkAfterTheLaunchCheckRestoresNothing) {
    writeFile(dir / "disk.img", std::vector<uint8_t>(8192, 1));
    std::unique_ptr<Volume> v =
        Volume::initWithDictionary(disk::partitionDict(dir / "disk.img", 512, 0, 8192, "Data", "FAT32"));
    v->createRoot();
    auto_recovery_file::SaveRequest pass;
    pass.volume = v.get();
    pass.settings.scanMode = 0;
    pass.settings.rawSearchMode = 1;
    ASSERT_TRUE(auto_recovery_file::saveScanInfoAutoRecovery(autorecovery::folder(), pass));
    TreeBuildingOps::freeNDir(v->dirRoot);
    v->setDirRoot(nullptr);
    std::vector<uint8_t> position(8);
    storeBE64(position.data(), 4000);
    writeFile(dir / "elsewhere", position);

    struct Swapping : ScriptedAlertPresenter {
        std::function<void()> onQuestion;
        int runModal(const AlertPanel& panel) override {
            if (panel.title == "Resume Recovery?" && onQuestion)
                onQuestion();
            return ScriptedAlertPresenter::runModal(panel);
        }
    };
    auto swapping = std::make_shared<Swapping>();
    swapping->onQuestion = [this] {
        const auto file = autorecovery::positionFile(autorecovery::folder());
        std::filesystem::remove(file);
        std::filesystem::create_symlink(dir / "elsewhere", file);
    };
    alerts = swapping;
    launchOnADamagedPair();
}

// Every signature search asks for the helper program; with none installed nothing starts and
// the log says so once, not before every search.
TEST_F(SessionsShellTest, TheMissingHelperIsToldOnceARun) {
    std::vector<std::string> lines;
    std::mutex mutex;
    const logging::Sink old = logging::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::unique_ptr<Volume> volume = scannedVolume(fat16);
    useSessionServices();
    create();
    for (int search = 1; search <= 2; ++search) {
        delegate->rawScanStarted(volume.get());
        // Written, the flag down, and only the bring-to-front threads left, asleep.
        ASSERT_TRUE(waitFor([&] {
            return volume->pauseThread() == 0 && delegate->runningThreadCount() == search && allAsleep();
        }));
    }
    logging::setSink(old);
    EXPECT_TRUE(std::filesystem::exists(autorecovery::recordFile(autorecovery::folder())));
    TreeBuildingOps::freeNDir(volume->dirRoot);
    volume->setDirRoot(nullptr);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("helper program not started") != std::string::npos; }),
              1);
    autorecovery::removePair(autorecovery::folder());
}

// A session opened from the main screen is read, rebound (its disk is not listed here: the
// stored path is dropped and the user told) and shown; elsewhere it is refused; a damaged one
// is refused with its alert.
TEST_F(SessionsShellTest, OpeningASessionRebindsShowsAndRefuses) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::map<std::string, int> scanned;
    const std::string path = savedSession(fat16, scanned);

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
    EXPECT_EQ(text("textFieldTreeStatus"), QStringLiteral("Recovery Session Opened"));
    EXPECT_TRUE(window().control("buttonTreeBackToPartitions")->isEnabled());
    EXPECT_TRUE(window().sheet("windowLoadingRecoverySession")->isHidden());

    delegate->openScanInfoFile(path);
    EXPECT_EQ(alerts->titles().back(), "! Can not open recovery session file now");

    // The shown tree saved again, with a file selected: once where it can be written, once
    // where it cannot.
    delegate->resultsScreen().waitForWorker();
    ResultOutlineModel& model = delegate->resultsScreen().model();
    OutlineViewHighlightingRow& outline = delegate->resultsScreen().outline();
    outline.expandAll();
    QModelIndex file;
    for (QModelIndex i = model.index(0, 0); i.isValid() && !file.isValid(); i = outline.indexBelow(i))
        if (model.nodeOf(i) && model.nodeOf(i)->fileType == kFileType)
            file = i;
    ASSERT_TRUE(file.isValid());
    outline.selectionModel()->setCurrentIndex(file, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const std::string again = (dir / "again.zsf").string();
    delegate->saveScanInfoToPath(again);
    EXPECT_FALSE(window().sheet("windowSavingRecoverySession")->isHidden());
    EXPECT_FALSE(window().control("previewButton")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 4; }));
    EXPECT_TRUE(window().control<QPushButton>("buttonTreeShowDeleted")->isEnabled());
    EXPECT_EQ(alerts->titles().back(), "Recovery Session File Saved");
    // How to open it again, in this desktop's words: the File menu's own item and shortcut.
    const std::string howToReopen = alerts->shown().back().message;
    const auto* openItem = window().findChild<QAction*>(QStringLiteral("menuItemOpenRecoverySession"));
    ASSERT_TRUE(openItem);
    EXPECT_EQ(openItem->shortcut(), QKeySequence(QKeySequence::Open));
    for (const std::string& words :
         {"Saving location: " + again, "File \u25B8 " + openItem->text().toStdString(), std::string("Ctrl+O")})
        EXPECT_NE(howToReopen.find(words), std::string::npos) << words << " in " << howToReopen;
    for (const char* otherDesktop : {"command", "double click", "Finder"})
        EXPECT_EQ(howToReopen.find(otherDesktop), std::string::npos) << otherDesktop;
    EXPECT_EQ(text("textFieldTreeStatus"), QStringLiteral("Recovery Session Saved"));
    EXPECT_TRUE(window().control("previewButton")->isEnabled());
    EXPECT_TRUE(window().sheet("windowSavingRecoverySession")->isHidden());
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

// Quit, "Yes" to saving the session, Cancel in the save panel: the program stays, and neither a
// session saved later from the button nor one opened from the main screen ends it.
TEST_F(SessionsShellTest, AQuitWhoseSavePanelWasCancelledIsOver) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::shared_ptr<Volume> scanned(scannedVolume(fat16).release());
    recovery_session::SaveRequest earlier;
    earlier.volume = scanned.get();
    earlier.dirRoot = scanned->dirRoot;
    const std::string earlierPath = (dir / "earlier.zsf").string();
    ASSERT_TRUE(recovery_session::saveScanInfo(earlierPath, earlier).saved);

    createWithOwnScreens();
    window().show();
    delegate->rawSearchMode = 3; // a whole-disk search: its results come without an alert
    delegate->selectedVolume = scanned;
    delegate->resultsScreen().showTree();
    ASSERT_TRUE(waitFor([&] { return !delegate->resultsScreen().busy() && window().currentTabIdentifier() == "Tree"; }));
    auto noQuitFor = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            clock->advance(100ms);
            QTest::qWait(10);
        }
        return log->count("quit") == 0;
    };

    alerts->script({1, 1, 0}); // Yes to saving; OK once saved; OK to leave the results
    answerFileDialog(std::nullopt);
    window().findChild<QAction*>("actionQuit")->trigger();
    EXPECT_EQ(alerts->titles(), std::vector<std::string>{"Do you want to save recovery session?"});
    EXPECT_TRUE(noQuitFor(5));

    const QString savedPath = QString::fromStdString((dir / "later.zsf").string());
    answerFileDialog(savedPath);
    window().control<QPushButton>("saveScanButton")->click();
    ASSERT_TRUE(waitFor([&] { return alerts->titles().back() == "Recovery Session File Saved"; }));
    EXPECT_TRUE(scanned->scanInfoSaved);
    EXPECT_TRUE(noQuitFor(10));

    window().control<QPushButton>("buttonGoToHomeFromTreeTab")->click();
    ASSERT_TRUE(waitFor([&] { return !delegate->resultsScreen().busy() && !delegate->selectedVolume; }));
    delegate->openScanInfoFile(earlierPath);
    ASSERT_TRUE(waitFor([&] { return alerts->titles().back() == "Recovery Session Opened"; }));
    EXPECT_TRUE(noQuitFor(10));
    EXPECT_TRUE(window().isVisible());
}

// Nothing the program writes for itself lands on the disk being recovered: a session saved there
// is refused as saved files are; the auto-recovery pair moves to the first folder off that disk,
// or the scan goes without it and says so once; at launch a pair is found wherever it lies.
TEST_F(SessionsShellTest, NothingOfTheProgramsOwnIsWrittenOnTheScannedDisk) {
    const ScopedEnv stateHome("XDG_STATE_HOME", (dir / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const std::filesystem::path exe = bundle::executableFolder();
    const std::filesystem::path state = dir / "state" / "vemlo-recovery";
    const std::filesystem::path run = dir / "run" / "vemlo-recovery";
    // The folders that stand for the disk being scanned.
    auto onScannedDisk = std::make_shared<std::set<std::filesystem::path>>();
    std::filesystem::create_directories(dir / "scanned");
    services.onDiskOf = [onScannedDisk](const std::filesystem::path& folder, const std::string&) {
        return onScannedDisk->count(folder) > 0 ? samedisk::Place::OnSource : samedisk::Place::Elsewhere;
    };
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::shared_ptr<Volume> scanned(scannedVolume(fat16).release());
    createWithOwnScreens();

    // Sessions: refused on the scanned disk with the marked files' alert, written elsewhere.
    delegate->rawSearchMode = 3;
    delegate->selectedVolume = scanned;
    delegate->resultsScreen().showTree();
    ASSERT_TRUE(waitFor([&] { return !delegate->resultsScreen().busy() && window().currentTabIdentifier() == "Tree"; }));
    onScannedDisk->insert(dir / "scanned");
    delegate->saveScanInfoToPath((dir / "scanned" / "s.zsf").string());
    ASSERT_FALSE(alerts->titles().empty());
    EXPECT_EQ(alerts->titles().back(), "! Can not save");
    EXPECT_NE(alerts->shown().back().message.find("lies on the drive or volume being recovered"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "scanned" / "s.zsf"));
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    delegate->saveScanInfoToPath((dir / "elsewhere.zsf").string());
    ASSERT_TRUE(waitFor([&] { return alerts->titles().back() == "Recovery Session File Saved"; }));

    // The pair: the program's folder lies on the scanned disk, so the state folder takes it.
    // A pass's writer lowers the pause flag, then brings the window to the front, which starts
    // a thread asleep on the clock: a pass is over once that has settled.
    auto carvingPass = [&] {
        delegate->rawScanStarted(scanned.get());
        ASSERT_TRUE(waitFor([&] { return scanned->pauseThread() == 0 && settled(); }));
    };
    onScannedDisk->insert(exe);
    delegate->chooseAutoRecoveryFolder(scanned->path());
    EXPECT_EQ(delegate->autoRecoveryFolder(), state);
    // The order a loaded machine may take, forced: the first writer is held after lowering the
    // flag, then ends with its bring-to-front still queued before the next pass begins.
    WriterHold hold;
    carvingPass();
    hold.release();
    const auto released = std::chrono::steady_clock::now();
    while (!allAsleep() && std::chrono::steady_clock::now() - released < 5s)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(std::filesystem::exists(autorecovery::recordFile(state)));
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(exe)));
    delegate->rawScanCompleted();
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(state)));

    // Every folder on it: no pair, told once however many passes the scan makes.
    onScannedDisk->insert(state);
    onScannedDisk->insert(run);
    delegate->chooseAutoRecoveryFolder(scanned->path());
    EXPECT_EQ(delegate->autoRecoveryFolder(), std::filesystem::path());
    const size_t told = alerts->titles().size();
    carvingPass();
    carvingPass();
    const auto titles = alerts->titles();
    ASSERT_EQ(titles.size(), told + 1);
    EXPECT_EQ(titles.back(), "! No auto-recovery record");
    for (const std::filesystem::path& folder : {exe, state, run})
        EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(folder))) << folder;
    delegate.reset();

    // The next launch finds a pair left in the runtime folder; "NO" removes it there, with the
    // temporary a kill left while it was being replaced.
    std::filesystem::create_directories(run);
    ASSERT_TRUE(autorecovery::createPair(run));
    const std::filesystem::path leftByAKill = run / (autorecovery::recordFile(run).filename().string() + ".tmp4242");
    std::ofstream(leftByAKill) << "half a record";
    alerts->script({0});
    create();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(alerts->titles().back(), "Resume Recovery?");
    EXPECT_FALSE(std::filesystem::exists(autorecovery::recordFile(run)));
    EXPECT_FALSE(std::filesystem::exists(autorecovery::positionFile(run)));
    EXPECT_FALSE(std::filesystem::exists(leftByAKill));
}

// Scans without an auto-recovery record start at once: the message box that says so is shown
// as the user meets it, answered by nobody, and blocks neither the scan nor the window; the
// run's later scans do not say it again, and no "cannot create" failure follows it. It takes the
// keyboard as it appears and keeps it while the window is brought to the front, changes its
// screen or shows another alert, so Return answers it.
TEST_F(SessionsShellTest, ScansWithoutAnAutoRecoveryRecordStartAtOnceAndAreToldOnce) {
    const ScopedEnv stateHome("XDG_STATE_HOME", (dir / "state").string());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    services.onDiskOf = [](const std::filesystem::path&, const std::string&) { return samedisk::Place::OnSource; };
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::shared_ptr<Volume> scanned(scannedVolume(fat16).release());
    useSessionServices();
    useOwnResultsScreen();
    delegate = std::make_unique<Vemlo_Recovery_SoftwareAppDelegate>(services, std::make_shared<QtAlertPresenter>(),
                                                                     clock);
    delegate->awakeFromNib();
    window().show();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    auto boxesTitled = [](const QString& title) {
        std::vector<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == title)
                boxes.push_back(box);
        return boxes;
    };
    for (int scan = 0; scan < 3; ++scan) {
        delegate->chooseAutoRecoveryFolder(scanned->path());
        ASSERT_TRUE(delegate->autoRecoveryFolder().empty());
        delegate->rawScanStarted(scanned.get());
        // The writer ends by bringing the window to the front, which leaves a thread asleep on
        // the clock: the pass is over once that has settled.
        ASSERT_TRUE(waitFor([&] { return scanned->pauseThread() == 0 && settled(); }))
            << "scan " << scan << " waits on the alert";
        ASSERT_TRUE(waitFor([&] { return boxesTitled(QStringLiteral("! No auto-recovery record")).size() == 1; }));
    }
    QTest::qWait(50);
    const auto told = boxesTitled(QStringLiteral("! No auto-recovery record"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]->windowModality(), Qt::NonModal);
    EXPECT_TRUE(boxesTitled(QStringLiteral("!Error")).empty());
    // The writer's second bringing to the front comes a second later.
    clock->advance(1s);
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    delegate->selectTabViewItemWithIdentifier("Progress");
    delegate->selectTabViewItemWithIdentifier("Tree");
    QPointer<QMessageBox> box = told[0];
    EXPECT_EQ(QApplication::activeWindow(), box);
    // Nor does another alert keep it once answered.
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
    delegate->runAlertPanel({"Deleted file scan completed", "Done.", "OK", std::nullopt, std::nullopt, {}});
    // The platform hands activation back after the modal alert's window has gone.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == box; })) << "the alert lost the keyboard";
    EXPECT_TRUE(box->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !box; })) << "Return left the alert open";
    NewDir* root = scanned->dirRoot;
    delegate->resultsScreen().views().freeTree(root);
    scanned->setDirRoot(nullptr);
}

// Another program asks for a session while the tree left behind is still being freed: the
// session waits for the freeing to end, then opens and stays.
TEST_F(SessionsShellTest, ASessionAskedForWhileTheOldTreeIsFreedOpensAfterIt) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::map<std::string, int> files;
    const std::string path = savedSession(fat16, files);
    createWithOwnScreens();
    delegate->selectTabViewItemWithIdentifier("Main Screen");
    auto opened = [&] {
        const auto titles = alerts->titles();
        return std::count(titles.begin(), titles.end(), "Recovery Session Opened");
    };
    delegate->openScanInfoFile(path);
    ASSERT_TRUE(waitFor([&] { return opened() == 1; }));
    ResultsScreen& screen = delegate->resultsScreen();
    ASSERT_TRUE(waitFor([&] { return !screen.busy(); }));
    // The freeing waits on a reader of the tree that stops only when the test lets it.
    auto letGo = std::make_shared<std::atomic<bool>>(false);
    screen.treeReaderStops.push_back([letGo] {
        while (!letGo->load())
            std::this_thread::sleep_for(1ms);
    });
    alerts->script({0}); // OK to leave the results
    window().control<QPushButton>("buttonGoToHomeFromTreeTab")->click();
    ASSERT_TRUE(screen.busy());

    delegate->openScanInfoFile(path);
    QTest::qWait(100);
    EXPECT_EQ(opened(), 1) << "not while the old tree is freed";
    letGo->store(true);
    ASSERT_TRUE(waitFor([&] { return opened() == 2; }));
    QTest::qWait(100);
    ASSERT_TRUE(delegate->selectedVolume);
    EXPECT_EQ(filesBelow(delegate->selectedVolume->dirRoot), files);
    EXPECT_EQ(window().currentTabIdentifier(), QStringLiteral("Tree"));
    EXPECT_EQ(alerts->titles().back(), "Recovery Session Opened");
}

// The session dialogs open in the desktop folder, or in the home folder when there is none: a
// missing desktop folder would be offered as a file name.
TEST(StartFolder, IsTheDesktopFolderWhereThereIsOneElseHome) {
    TempDir home;
    const std::string saved[] = {std::getenv("HOME") ? std::getenv("HOME") : "",
                                 std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : ""};
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    struct Case {
        const char* userDirs; // the desktop's own list of folders; none when empty
        const char* made;     // a folder made before asking; none when empty
        const char* expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"", "Desktop", "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch", "Schreibtisch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.userDirs) + c.made);
        std::filesystem::remove_all(home / "Desktop");
        std::filesystem::remove_all(home / ".config");
        if (*c.userDirs) {
            std::filesystem::create_directories(home / ".config");
            std::ofstream(home / ".config" / "user-dirs.dirs") << c.userDirs;
        }
        if (*c.made)
            std::filesystem::create_directories(home / c.made);
        EXPECT_EQ(QDir(startFolder()), QDir(QString::fromStdString((home / c.expected).string())));
    }
    for (const auto& [name, value] : {std::pair{"HOME", saved[0]}, std::pair{"XDG_CONFIG_HOME", saved[1]}}) {
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
}

// The disks are read on the opening thread: while one is slow the window goes on, under the
// loading sheet, and the session is shown once the disk has answered.
TEST_F(SessionsShellTest, ASessionWhoseDiskReadsSlowlyLeavesTheWindowResponsive) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::map<std::string, int> files;
    openHeldBySlowDisk(savedSession(fat16, files));
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(waitFor([&] { return ticked; }));
    EXPECT_FALSE(window().sheet("windowLoadingRecoverySession")->isHidden());
    EXPECT_FALSE(delegate->scanInfoOrSavingNotProcessing.load());
    EXPECT_TRUE(alerts->titles().empty());

    slow->release();
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 1; }));
    EXPECT_EQ(alerts->titles(), std::vector<std::string>{"Recovery Session Opened"});
    ASSERT_TRUE(delegate->selectedVolume);
    EXPECT_EQ(delegate->selectedVolume->path(), "/dev/slowdisk");
    EXPECT_EQ(filesBelow(delegate->selectedVolume->dirRoot), files);
    EXPECT_TRUE(window().sheet("windowLoadingRecoverySession")->isHidden());
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    freeShownTree();
}

// A scan started while a session is still being read keeps its target and its screen: the
// session that comes back late is dropped, not shown over it.
TEST_F(SessionsShellTest, AScanStartedWhileASessionLoadsKeepsItsOwnResults) {
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::map<std::string, int> files;
    openHeldBySlowDisk(savedSession(fat16, files));

    // Meanwhile a whole-disk photo scan of another target starts.
    std::shared_ptr<Volume> scanned(
        Volume::initWithDictionary(disk::partitionDict(dir / "disk.img", 512, 0, uint64_t{1} << 30, "Other", "FAT16")));
    ASSERT_TRUE(scanned);
    delegate->selectedVolume = scanned;
    delegate->scanMode = 3;
    delegate->rawSearchMode = 3;
    ScanWizard& wizard = delegate->scanWizard();
    std::vector<ScanRequest> started;
    wizard.startScanWorker = [&](std::shared_ptr<Volume>, const ScanRequest& r) {
        started.push_back(r);
        return true;
    };
    window().control<QSlider>("sliderStart")->setValue(0);
    window().control<QSlider>("sliderEnd")->setValue(ScanWizard::kSliderScale);
    wizard.rawSliderNextClicked(ScanWizard::Sender::Button);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(gScanRunning.load());

    slow->release();
    ASSERT_TRUE(waitFor([&] {
        return delegate->scanInfoOrSavingNotProcessing.load() && window().sheet("windowLoadingRecoverySession")->isHidden();
    }));
    QTest::qWait(50);
    EXPECT_EQ(delegate->selectedVolume, scanned);
    EXPECT_EQ(delegate->selectedVolume->dirRoot.load(), nullptr);
    EXPECT_EQ(delegate->scanMode, 3);
    EXPECT_EQ(delegate->rawSearchMode, 3);
    EXPECT_EQ(window().currentTabIdentifier(), QStringLiteral("Progress"));
    EXPECT_TRUE(alerts->titles().empty());
    delegate->setStopElapsedTimeThread(true);
}

// Pictures of the sessions' sheets over the window, for the folder VEMLO_SCREENSHOTS names
// (taken under a real X server; see scripts/screenshots).
TEST_F(SessionsShellTest, SheetPictures) {
    const char* folder = std::getenv("VEMLO_SCREENSHOTS");
    if (!folder || !*folder)
        GTEST_SKIP() << "VEMLO_SCREENSHOTS names no folder";
    VEMLO_CORPUS_IMAGE(fat16, "fat16");
    std::map<std::string, int> files;
    const std::string path = savedSession(fat16, files);
    createWithOwnScreens();
    window().resize(delegate->initialWindowSize);
    window().show();
    delegate->selectTabViewItemWithIdentifier("Main Screen");
    delegate->openScanInfoFile(path);
    ASSERT_TRUE(waitFor([&] { return alerts->titles().size() == 2; }));
    auto picture = [&](const char* tabName, const char* sheet, const char* bar, const char* name, double share) {
        delegate->selectTabViewItemWithIdentifier(tabName);
        Value begin = Value::dictionary();
        begin.set(keys::kSheetWindow, sheet);
        delegate->beginSheetWindow(begin);
        Value progress = Value::dictionary();
        progress.set(keys::kProgressIndicator, bar);
        progress.set(keys::kSetIndeterminate, share < 0);
        progress.set(keys::kAnimation, share < 0);
        progress.set(keys::kMinValue, 0.0);
        progress.set(keys::kMaxValue, 100.0);
        progress.set(keys::kDoubleValue, share < 0 ? 0.0 : share);
        delegate->updateProgressIndicator(progress);
        QTest::qWait(400);
        const QPixmap shot = window().screen()->grabWindow(0);
        EXPECT_TRUE(shot.save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name))));
        delegate->endSheetWindow(begin);
        QTest::qWait(100);
    };
    picture("Tree", "windowSavingRecoverySession", "progressSavingRecoverySession", "5-sessions-01-saving-sheet.png", 40);
    picture("Tree", "windowLoadingRecoverySession", "progressLoadingRecoverySession", "5-sessions-02-loading-sheet.png", 65);
    picture("Progress", "windowSavingAutoRecoverySession", "progressSavingAutoRecoverySession",
            "5-sessions-03-auto-recovery-saving-sheet.png", -1);
    picture("Main Screen", "windowLoadingAutoRecoverySession", "progressLoadingAutoRecoverySession",
            "5-sessions-04-auto-recovery-loading-sheet.png", -1);
    delegate->selectTabViewItemWithIdentifier("Tree");
    QTest::qWait(200);
    window().screen()->grabWindow(0).save(QDir(QString::fromLocal8Bit(folder)).filePath("5-sessions-05-opened.png"));
    freeShownTree();
}

} // namespace
