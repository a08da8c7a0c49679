/*
 * Builds the main window and its screens, fills the table of replaceable services, decides at
 * launch whether to resume or open a session, and controls how the program may quit. Periodic
 * threads hold the shared state instead of the delegate and hand their work to the main thread, so
 * they can outlast the delegate. At start-up the request watchers begin after the launch decision
 * has been taken. Both the Quit command and closing the main window pass through the same
 * readiness check, then through one function that starts the exit a single time. A session save
 * begun while quitting is followed by a watcher that ends the program once the save is recorded.
 */
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <cstdlib>

#include "app/AppDelegateShared.h"
#include "app/FocusChain.h"
#include "app/HelpWindow.h"
#include "app/ListTables.h"
#include "app/MainWindow.h"
#include "app/QtAlertPresenter.h"
#include "app/RequestFile.h"
#include "app/ResultsScreen.h"
#include "app/ScanWizard.h"
#include "app/SignatureScreen.h"
#include "app/UpdateCheck.h"
#include "app/SaveDataFlow.h"
#include "common/Globals.h"
#include "tree/NewDir.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "device/DriveList.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/SameDisk.h"

using namespace delegatethreads;
using namespace std::chrono_literals;

namespace {

constexpr auto kOpenFileWatchPeriod = 5s;
constexpr auto kBringFrontWatchPeriod = 2s;
constexpr auto kSaveWatchPeriod = 100ms;
// The time the destructor gives the workers to stop before it treats them as stuck.
constexpr auto kWorkerGrace = 5s;

void notAvailable(const char* service) {
    logging::logf("%s: not available in this build yet", service);
}

// Services that other parts of the program have not supplied do nothing but say so.
void fillStubs(ShellServices& s) {
    // The fallback keeps just the pointer to the name, so the name must live as long as the
    // service. The string literals passed below do.
    auto stub = [](std::function<void()>& f, const char* name) {
        if (!f)
            f = [name] { notAvailable(name); };
    };
    stub(s.fillCellArray, "fillCellArray");
    stub(s.fillCellArrayPTList, "fillCellArrayPTList");
    stub(s.openScanInfoAutoRecoveryAndScanThread, "openScanInfoAutoRecoveryAndScanThread");
    stub(s.saveScanInfo, "saveScanInfo");
    stub(s.treeComplete, "treeComplete");
    stub(s.showTree, "showTree");
    stub(s.showPTScanList, "showPTScanList");
    stub(s.rawScanCompleted, "rawScanCompleted");
    stub(s.destroyVolumeAndBackToPartList, "destroyVolumeAndBackToPartList");
    // The services from here on take arguments or have their own default, so the helper above
    // cannot fill them. The constructor has already set this one by the time it calls fillStubs.
    if (!s.checkForUpdate)
        s.checkForUpdate = [](bool) { notAvailable("checkForUpdate"); };
    if (!s.openScanInfoFile)
        s.openScanInfoFile = [](const std::string&) { notAvailable("openScanInfoFile"); };
    if (!s.rawScanStarted)
        s.rawScanStarted = [](Volume*) { notAvailable("rawScanStarted"); };
    if (!s.sheetDidEnd)
        s.sheetDidEnd = [](int, const std::string&) { notAvailable("sheetDidEnd"); };
    // This default and the one for onDiskOf do real work instead of logging: a caller that
    // supplies neither can still quit and still have folders compared with the scanned device.
    if (!s.quitApplication)
        s.quitApplication = [] { QCoreApplication::quit(); };
    if (!s.onDiskOf)
        s.onDiskOf = [](const std::filesystem::path& folder, const std::string& device) {
            return samedisk::placeOf(folder.string(), device);
        };
}

} // namespace

// The initialisers run in the order the header declares the members. driveList_ reads services_,
// not the moved-from parameter, so services_ must stay declared before it. A caller's list builder
// is used when there is one; otherwise DriveList gets its default construction.
Vemlo_Recovery_SoftwareAppDelegate::Vemlo_Recovery_SoftwareAppDelegate(ShellServices services,
                                                                       std::shared_ptr<AlertPresenter> alerts,
                                                                       std::shared_ptr<Clock> clock)
    : services_(std::move(services)), alerts_(std::move(alerts)), shared_(std::make_shared<Shared>()),
      window_(std::make_unique<MainWindow>()),
      driveList_(services_.buildDriveLists
                     ? std::make_unique<DriveList>(services_.buildDriveLists, services_.driveListFingerprint)
                     : std::make_unique<DriveList>()) {
    shared_->delegate = this;
    shared_->clock = clock ? std::move(clock) : Clock::current();
    autoRecoveryFolder_ = autorecovery::folder();
    gAppController.store(this, std::memory_order_release);
    // The setUp calls take the services that belong to them where the caller left a slot empty, so
    // all three must come before fillStubs. Run earlier, fillStubs would fill those slots and they
    // would look as if the caller had supplied them.
    setUpResultViews();
    setUpWizard();
    signatureScreen_ = std::make_unique<SignatureScreen>(*this);
    // The wizard's signature screen loads through the screen's own loader.
    scanWizard_->loadSigData = [this] {
        // The wizard's count is handed over before the load, so the screen's loader starts with
        // the same number.
        signatureScreen_->sigDataLoadCount = scanWizard_->sigDataLoadCount;
        signatureScreen_->loadSigData();
    };
    // Owned through the QObject parent, which deletes it; the member is a plain pointer and must
    // not be deleted by hand.
    updateCheck_ = new UpdateCheck(this);
    if (!services_.checkForUpdate)
        services_.checkForUpdate = [this](bool userAsked) { checkForUpdateClicked(userAsked); };
    setUpSessions();
    fillStubs(services_);
    if (!services_.openUrl)
        services_.openUrl = [](const std::string& url) {
            return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        };
    // The default presenter needs the window, which is declared after alerts_ and so does not
    // exist yet when alerts_ is initialised. That is why it is made here in the body.
    if (!alerts_)
        alerts_ = std::make_shared<QtAlertPresenter>(window_.get());
    if (!services_.previewClose) {
        QWidget* preview = window_->previewWindow();
        services_.previewClose = [preview] { preview->hide(); };
    }

    // Refused devices are told of once the window is there to tell it over.
    driveList_->setAccessAlertSink([this](const AlertRequest& alert) {
        if (window_->isVisible())
            runAlertPanel(alert);
        else
            pendingAlerts_.push_back(alert);
    });
    // Comes after the alert sink is set, so that a device refused during this first rebuild can be
    // reported, and after fillStubs, because the completion calls services_.fillCellArray without
    // testing it for empty.
    initialDriveList();
    zeroTableViewDrivesList = true;

    window_->shouldClose = [this] { return windowShouldClose(window_.get()); };
    window_->willClose = [this] { windowWillClose(window_.get()); };
    connect(window_.get(), &MainWindow::tabChanged, this,
            &Vemlo_Recovery_SoftwareAppDelegate::tabViewDidSelectTabViewItem);
    window_->previewWindow()->installEventFilter(this);
    setUpMenu();
}

bool Vemlo_Recovery_SoftwareAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The preview window closes through the preview's own closing.
    if (event->type() == QEvent::Close && watched == window_->previewWindow()) {
        if (windowShouldClose(window_->previewWindow()))
            event->accept();
        else
            event->ignore();
        // False lets the event travel on to the preview window's own handling; true would swallow
        // it here.
        return false;
    }
    return QObject::eventFilter(watched, event);
}

// The order matters: the flag is raised before the sleepers are woken, so a woken thread finds it
// set, and the workers are stopped before the shown tree is freed, since they may still be reading
// it.
Vemlo_Recovery_SoftwareAppDelegate::~Vemlo_Recovery_SoftwareAppDelegate() {
    // Threads still sleeping end now; a post already queued finds the delegate gone.
    shared_->gone.store(true, std::memory_order_release);
    shared_->clock->wake();
    // No worker may outlive what it uses: the scan, the savers and the lists end here, while
    // the window, the volume and the trees still stand. A worker stuck in one read of a
    // failing disk is left with the process.
    const std::vector<std::string> stuck = threads::stopAll(kWorkerGrace);
    if (!stuck.empty())
        threads::exitLeavingStuck(stuck, EXIT_FAILURE);
    resultsScreen_->freeShownTreeAtQuit();
    AppController* self = this;
    // Clears the global only if it still points to this delegate, so a delegate stored later is
    // left in place. The call needs a variable because it writes the value it found back into it.
    gAppController.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // Both callbacks capture this delegate, while the window is destroyed only after this body has
    // ended. Clearing them keeps a late close from calling into a delegate that is half gone.
    window_->shouldClose = nullptr;
    window_->willClose = nullptr;
}

void Vemlo_Recovery_SoftwareAppDelegate::setUpMenu() {
    QMenu* menu = window_->menuBar()->addMenu("Vemlo Recovery Software");
    // The delegate is the context object of the connection, so the connection ends with it. An
    // action given no key gets an empty shortcut.
    auto add = [&](const char* name, const QString& text, auto slot, QKeySequence key = {}) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
    };
    add("actionAbout", "About Vemlo Recovery Software", [this] { displayAboutPanel(); });
    add(
        "actionHelp", "Help", [this] { help(); }, QKeySequence::HelpContents);
    add("actionSupport", "Support", [this] { openSupportPage(); });
    add("actionCheckForUpdate", "Check for Updates", [this] { services_.checkForUpdate(true); });
    add(
        "actionQuit", "Quit", [this] { terminateApplication(); }, QKeySequence::Quit);
}

// ---- start-up

void Vemlo_Recovery_SoftwareAppDelegate::initialDriveList(std::function<void()> whenIn) {
    // The completion captures the shared state rather than the delegate, because the rebuild can
    // finish after the delegate is destroyed; the flag is tested before the pointer is used. The
    // cells are refilled before whenIn, so whenIn already sees the new rows.
    auto s = shared_;
    driveList_->startRefresh([s, whenIn = std::move(whenIn)] {
        if (s->gone.load(std::memory_order_acquire))
            return;
        s->delegate->services_.fillCellArray();
        if (whenIn)
            whenIn();
    });
}

DictList Vemlo_Recovery_SoftwareAppDelegate::driveDictArray() const {
    return driveList_->driveDictArray();
}

DictList Vemlo_Recovery_SoftwareAppDelegate::volumeDictArray() const {
    return driveList_->volumeDictArray();
}

DictList Vemlo_Recovery_SoftwareAppDelegate::volumeDictArrayHFSOnly() const {
    return driveList_->volumeDictArrayHFSOnly();
}

int64_t Vemlo_Recovery_SoftwareAppDelegate::childrenSelectedOfDir(const NewDir* dir) {
    return NewDirOps::childrenSelectedOfDir(dir);
}

std::filesystem::path Vemlo_Recovery_SoftwareAppDelegate::openFilePath() {
    return bundle::folderHoldingBundle() / "openFile.dat";
}

std::filesystem::path Vemlo_Recovery_SoftwareAppDelegate::bringFrontFilePath() {
    return bundle::folderHoldingBundle() / "bringFrontFile.dat";
}

void Vemlo_Recovery_SoftwareAppDelegate::chooseAutoRecoveryFolder(const std::string& sourceDevice) {
    // Emptied first so that the list speaks of this scan alone and not of folders passed over for
    // an earlier one.
    pairFoldersPassedOver_.clear();
    autoRecoveryFolder_ =
        autorecovery::folderForScan(sourceDevice, services_.onDiskOf, &pairFoldersPassedOver_);
}

void Vemlo_Recovery_SoftwareAppDelegate::applicationDidFinishLaunching() {
    // A pair may lie in any folder a scan could have chosen: each is looked at.
    autoRecoveryFolder_ = autorecovery::folderWithPair();
    if (autoRecoveryFolder_.empty())
        autoRecoveryFolder_ = autorecovery::folder();
    services_.fillCellArray();
    services_.checkForUpdate(false);
    // Just one branch runs, in this order of precedence: a launch already marked for
    // auto-recovery, a waiting request file, then a pair left by an interrupted scan. A request
    // file therefore puts off the resume question without touching the pair.
    if (gAutoRecoveryLaunch.load()) {
        startResumeThread();
    } else if (requestfile::exists(openFilePath())) {
        const auto path = openFilePath();
        // An unreadable request gives an empty path, which is still passed on, and the file is
        // removed all the same, so it does not come back at the next launch.
        const std::string sessionPath = requestfile::readText(path).value_or("");
        services_.openScanInfoFile(sessionPath);
        requestfile::remove(path);
    } else if (autorecovery::holdsPair(autoRecoveryFolder_)) {
        // Escape answers neither: the interrupted scan stays, to be offered at the next launch.
        const int answer =
            runAlert("Resume Recovery?",
                     "A previous recovery scan was not completed. Do you wish to resume that same scan?",
                     "YES", std::string("NO"), std::nullopt, AlertButton::None);
        if (answer == 1) {
            gAutoRecoveryLaunch.store(true);
            startResumeThread();
        } else if (answer != kAlertDismissed) {
            // Reached only by an explicit NO, because this deletes the interrupted scan's files
            // and it can then no longer be resumed.
            autorecovery::removePair(autoRecoveryFolder_);
        }
    }
    // Started last, so that the openFile watcher cannot pick up the same request file while the
    // code above is still handling it.
    startRequestWatchers();
}

void Vemlo_Recovery_SoftwareAppDelegate::startResumeThread() {
    // Remembered apart from autoRecoveryFolder_, which changes when a scan starts and its own
    // folder is chosen. Without this copy the place of the old pair would be lost.
    resumedPairFolder_ = autoRecoveryFolder_;
    // Owned by the thread registry; no stop is needed: it reads two bounded files and posts.
    threads::startDetached("resume scan", services_.openScanInfoAutoRecoveryAndScanThread);
}

void Vemlo_Recovery_SoftwareAppDelegate::startRequestWatchers() {
    auto always = [] { return true; };
    auto s = shared_;
    // This watcher only looks and posts; the file is read and removed on the main thread. While a
    // request has to wait, the file stays and is posted again about every five seconds.
    startTicker(s, "openFile watcher", kOpenFileWatchPeriod, always, [s] {
        if (requestfile::exists(openFilePath()))
            onMain(s, false, [](Delegate& d) { d.openFilePathFileDetected(); });
    });
    startTicker(s, "bringFront watcher", kBringFrontWatchPeriod, always, [s] {
        const auto path = bringFrontFilePath();
        if (!requestfile::exists(path))
            return;
        // Removed here, before posting, so that one file raises the window once, however long the
        // main thread takes to get to it.
        requestfile::remove(path);
        onMain(s, false, [](Delegate& d) { d.bringMainWindowToFront(); });
    });
}

void Vemlo_Recovery_SoftwareAppDelegate::openFilePathFileDetected() {
    // Looked for again because several posts can pile up while the main thread is busy: the first
    // one takes the file and the later ones find nothing.
    const auto path = openFilePath();
    // While a save or an opening runs the request waits: the watcher brings it again.
    if (!requestfile::exists(path) || !scanInfoOrSavingNotProcessing.load())
        return;
    const std::string sessionPath = requestfile::readText(path).value_or("");
    // Removed before the opening starts; otherwise the watcher could report the same file again
    // while the session is being opened.
    requestfile::remove(path);
    services_.openScanInfoFile(sessionPath);
}

void Vemlo_Recovery_SoftwareAppDelegate::bringMainWindowToFront() {
    raiseWindow();
    emit broughtToFront();
    makeMainWindowFrontThread();
}

void Vemlo_Recovery_SoftwareAppDelegate::makeMainWindowFrontThread() {
    auto s = shared_;
    // Raises the window a second time after one second, on a thread of its own so that the
    // interface does not wait. If the delegate goes during the sleep, nothing is posted.
    startCounted(s, "bring to front", [s] {
        if (s->clock->sleepFor(1s, s->gone))
            onMain(s, false, [](Delegate& d) { d.raiseWindow(); });
    });
}

void Vemlo_Recovery_SoftwareAppDelegate::raiseWindow() {
    window_->show();
    window_->raise();
    // An open alert goes to the front in place of the window, so that the question waiting for an
    // answer is not hidden behind it.
    if (QWidget* alert = openAlert()) {
        alert->raise();
        alert->activateWindow();
    } else {
        window_->activateWindow();
    }
}

// ---- quitting

int Vemlo_Recovery_SoftwareAppDelegate::promptForScanInfoSaving() {
    // Nothing to save counts as leave to quit: no volume, a volume without a tree, or a session
    // already saved.
    if (!selectedVolume || !selectedVolume->dirRoot || selectedVolume->scanInfoSaved)
        return 1;
    int answer =
        runAlert("Do you want to save recovery session?",
                 "After scanning the physical drive, scan results obtained can be saved so that recovery "
                 "process could be carried out in next restart without scanning the drive again. Just open "
                 "the saved recovery session and proceed with recovery process.",
                 "Yes", std::string("No"), std::string("Cancel"), AlertButton::Other);
    if (answer == 1) {
        // The watcher is there before the save starts: a save panel cancelled at once (or a
        // save that fails) then stops it, instead of leaving it to quit after some later save.
        startSaveWatcher();
        services_.saveScanInfo();
        return 2;
    }
    // "No" answers 0, which becomes 1, quit now. Cancel, and Escape which stands for it here, give
    // another value and become 0, stay.
    return answer == 0 ? 1 : 0;
}

bool Vemlo_Recovery_SoftwareAppDelegate::readyToQuit() {
    if (window_->currentTabIdentifier() == "Tree") {
        if (!scanInfoOrSavingNotProcessing.load()) {
            runAlert(
                "Process Running",
                "Recovery session saving/opening or data saving is in process. The program can quit if that "
                "process is completed or aborted.",
                "OK");
            return false;
        }
        // Only 1 lets the caller quit at once. The 2 of a started save gives false as well, so the
        // window stays open and the save watcher ends the program later.
        return promptForScanInfoSaving() == 1;
    }
    if (gScanRunning.load()) {
        runAlert(
            "Scan running",
            "A scan is in progress. Please stop that scan first, in order to quit Vemlo Recovery Software.",
            "OK");
        return false;
    }
    return true;
}

void Vemlo_Recovery_SoftwareAppDelegate::terminateApplication() {
    if (readyToQuit())
        terminateApp();
}

bool Vemlo_Recovery_SoftwareAppDelegate::windowShouldClose(QWidget* w) {
    if (w == window_->previewWindow()) {
        previewClose();
        return true;
    }
    if (w != window_.get())
        return false;
    const bool onTree = window_->currentTabIdentifier() == "Tree";
    // Once quitting is decided the question is skipped; otherwise the close that follows from
    // quitting would ask the user a second time, and could be refused.
    if (!quitting_ && !readyToQuit())
        return false;
    if (!onTree && window_->previewWindow()->isVisible())
        previewClose();
    return true;
}

void Vemlo_Recovery_SoftwareAppDelegate::windowWillClose(QWidget* w) {
    if (w == window_.get())
        terminateApp();
}

void Vemlo_Recovery_SoftwareAppDelegate::terminateApp() {
    if (quitting_)
        return;
    // Set before the service is called, because quitting can close the main window, which comes
    // back here through windowWillClose. That second call then returns at the test above.
    quitting_ = true;
    services_.quitApplication();
}

void Vemlo_Recovery_SoftwareAppDelegate::startSaveWatcher() {
    auto s = shared_;
    // Each watcher keeps the number it was started with. If one runs as 4 and another save starts,
    // the counter becomes 5 and watcher 4 stops at its next look, so at most one can still end the
    // program.
    const uint64_t generation = ++s->saveWatchGeneration;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    startTicker(
        s, "save watcher", kSaveWatchPeriod,
        [s, generation, ended] { return !ended->load() && s->saveWatchGeneration.load() == generation; },
        [s, generation, ended] {
            bool saved = false;
            // This call waits for the main thread, which is what makes it valid to write to a
            // local variable by reference and to read selectedVolume. The generation is tested
            // again there, since sessionSaveEnded may have raised it after the ticker's own test.
            onMain(s, true, [&saved, s, generation](Delegate& d) {
                saved = s->saveWatchGeneration.load() == generation && d.selectedVolumeScanInfoSaved();
            });
            if (!saved)
                return;
            // Stops the ticker before the quit is posted, so that the quit is asked for once and
            // not again every 100 ms while the main thread is busy.
            ended->store(true);
            onMain(s, false, [](Delegate& d) { d.terminateApp(); });
        });
}

bool Vemlo_Recovery_SoftwareAppDelegate::selectedVolumeScanInfoSaved() const {
    return selectedVolume && selectedVolume->scanInfoSaved;
}

void Vemlo_Recovery_SoftwareAppDelegate::sessionSaveEnded() {
    // A save that ended unsaved (cancelled or failed) must not quit later on: the watcher of
    // that save stops at its next look. A saved session is caught by that same look first.
    auto s = shared_;
    // Posted to the main thread, where selectedVolume is read, so the save may report its end from
    // a worker. With no watcher running, the raised number has no effect.
    onMain(s, false, [s](Delegate& d) {
        if (!d.selectedVolumeScanInfoSaved())
            ++s->saveWatchGeneration;
    });
}

// ---- main window behaviour and commands

QSize Vemlo_Recovery_SoftwareAppDelegate::windowWillResize(const QString& tab, QSize initial,
                                                           QSize requested) {
    if (tab != "Tree")
        return initial;
    // The width is fixed and the first height is the least allowed. With an initial 900x600, a
    // request for 1200x800 gives 900x800, and one for 1200x500 gives 900x600.
    return QSize(initial.width(), std::max(requested.height(), initial.height()));
}

bool Vemlo_Recovery_SoftwareAppDelegate::windowShouldZoom() const {
    return window_->currentTabIdentifier() == "Tree";
}

void Vemlo_Recovery_SoftwareAppDelegate::tabViewDidSelectTabViewItem(const QString& identifier) {
    const bool onTree = identifier == "Tree";
    // Set on the tree's viewport as well, because Qt keeps mouse tracking per widget and the
    // viewport receives the mouse moves over the rows.
    window_->setMouseTracking(onTree);
    if (auto* outline = window_->control<QTreeView>("outlineViewData"))
        outline->viewport()->setMouseTracking(onTree);
    const char* disabledOnEntry = nullptr;
    if (identifier == "Drives List")
        disabledOnEntry = "nextButtonInDrivesList";
    else if (identifier == "PT list")
        disabledOnEntry = "buttonPTListNext";
    else if (identifier == "PT scan list")
        disabledOnEntry = "buttonPTScanListNext";
    else if (identifier == "Signatures")
        disabledOnEntry = "nextButtonSigTab";
    // A tab not named above leaves the pointer null, and no button is touched.
    if (disabledOnEntry)
        if (QWidget* b = window_->control(disabledOnEntry))
            b->setEnabled(false);
    // A default QSize is invalid, so until the first size has been recorded no limits are set from
    // it.
    if (!initialWindowSize.isValid())
        return;
    // The size rule as constraints: only "Tree" may grow, and only in height.
    if (onTree) {
        window_->setMinimumSize(initialWindowSize);
        window_->setMaximumSize(initialWindowSize.width(), QWIDGETSIZE_MAX);
    } else {
        // Sets minimum and maximum together, so leaving "Tree" also takes back any height the user
        // had added there.
        window_->setFixedSize(initialWindowSize);
    }
}

int Vemlo_Recovery_SoftwareAppDelegate::runAlert(const std::string& title, const std::string& message,
                                                 const std::string& defaultButton,
                                                 const std::optional<std::string>& alternate,
                                                 const std::optional<std::string>& other,
                                                 AlertButton escape) {
    // The braces fill the request by position, so this order must match the fields of
    // AlertRequest. Callers rely on 1 for the default button, 0 for the alternate one, and
    // kAlertDismissed when Escape is tied to no button.
    return alerts_->runModal({title, message, defaultButton, alternate, other, escape});
}
