#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <atomic>
#include <ctime>

#include "app/AlertPresenter.h"
#include "app/AppDelegateShared.h"
#include "app/MainWindow.h"
#include "app/ProgressIndicator.h"
#include "app/ResultsScreen.h"
#include "app/ScanWizard.h"
#include "app/StartFolder.h"
#include "common/Globals.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "platform/Launcher.h"
#include "platform/Log.h"
#include "results/AutoRecoveryFile.h"
#include "results/RecoverySessionFile.h"
#include "results/ResultTreeViews.h"
#include "results/ResumeReplay.h"
#include "results/SaveDestinationCheck.h"
#include "results/SessionRebinding.h"

using namespace delegatethreads;
using namespace std::chrono_literals;

// What the opening thread hands to the main thread: the file read and bound to a device.
struct Vemlo_Recovery_SoftwareAppDelegate::OpenedSessionFile {
    recovery_session::OpenResult opened;
    session_rebinding::Result binding;
};

// What the sessions keep between their steps (main thread only, but for the atomic).
struct Vemlo_Recovery_SoftwareAppDelegate::SessionState {
    std::optional<std::vector<uint8_t>> first5Sectors;
    session_rebinding::Result binding;
    // Each opening's number: a result comes back only to the opening still waited for.
    uint64_t openGeneration = 0;
    // The helper's absence is told once a run, not before every search.
    std::shared_ptr<std::atomic<bool>> helperRefusalLogged = std::make_shared<std::atomic<bool>>(false);
};

namespace {

recovery_session::ScanSettings settingsOf(const Vemlo_Recovery_SoftwareAppDelegate& d) {
    recovery_session::ScanSettings s;
    s.scanMode = d.scanMode;
    s.rawSearchMode = d.rawSearchMode;
    s.isPTListOrPTScanListChosen = d.isPTListOrPTScanListChosen;
    s.partitionListDictArray = d.partitionListDictArray;
    s.partitionScanListDictArray = d.partitionScanListDictArray;
    return s;
}

void applySettings(Vemlo_Recovery_SoftwareAppDelegate& d, const recovery_session::ScanSettings& s) {
    d.scanMode = s.scanMode;
    d.rawSearchMode = s.rawSearchMode;
    d.isPTListOrPTScanListChosen = s.isPTListOrPTScanListChosen;
    if (s.rawSearchMode == 4 || s.rawSearchMode == 5) {
        d.partitionListDictArray = s.partitionListDictArray;
        d.partitionScanListDictArray = s.partitionScanListDictArray;
    }
}

void setEnabled(MainWindow& window, const char* name, bool enabled) {
    if (QWidget* w = window.control(name))
        w->setEnabled(enabled);
}

// A busy sheet over the main window with its indicator turning, or taken down again.
void showBusySheet(MainWindow& window, const char* sheet, const char* indicator, bool show) {
    auto* bar = window.control<ProgressIndicator>(indicator);
    QDialog* d = window.sheet(sheet);
    if (show) {
        if (bar) {
            bar->setIndeterminate(true);
            bar->startAnimation();
        }
        if (d) {
            d->setWindowModality(Qt::WindowModal);
            d->show();
            d->raise();
        }
        return;
    }
    if (bar) {
        bar->stopAnimation();
        bar->setDoubleValue(0);
    }
    if (d && !d->isHidden())
        d->done(0);
}

// A determinate figure for an indicator, posted from a worker without waiting; while one post
// is still on its way the next figures are dropped, so a big tree does not flood the window.
class IndicatorFeed {
public:
    IndicatorFeed(delegatethreads::SharedPtr s, const char* indicator) : s_(std::move(s)), indicator_(indicator) {}
    void set(double value, std::optional<double> maximum = std::nullopt) {
        if (!maximum && pending_->exchange(true))
            return;
        auto pending = pending_;
        const char* name = indicator_;
        delegatethreads::onMain(s_, false, [pending, name, value, maximum](delegatethreads::Delegate& d) {
            pending->store(false);
            auto* bar = d.window().control<ProgressIndicator>(name);
            if (!bar)
                return;
            if (maximum) {
                bar->stopAnimation();
                bar->setIndeterminate(false);
                bar->setMinValue(0);
                bar->setMaxValue(*maximum);
            }
            bar->setDoubleValue(value);
        });
    }

private:
    delegatethreads::SharedPtr s_;
    const char* indicator_;
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

// How to open a saved session again, told with the File menu's own item and shortcut.
std::string sessionSavedMessage(const MainWindow& window) {
    QString item = QStringLiteral("File %1 Open Recovery Session").arg(QChar(0x25B8));
    QString keys = QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText);
    if (const auto* open = window.findChild<QAction*>(QStringLiteral("menuItemOpenRecoverySession"))) {
        if (const auto* menu = qobject_cast<const QMenu*>(open->parent()))
            item = QString(menu->title()).remove(QLatin1Char('&')) + QStringLiteral(" %1 ").arg(QChar(0x25B8)) +
                   QString(open->text()).remove(QLatin1Char('&'));
        keys = open->shortcut().toString(QKeySequence::NativeText);
    }
    return QStringLiteral("Saving location: %@\n\nTo reload the saved recovery session file, launch Vemlo Recovery "
                          "Software, then choose %1 or press %2, and pick the file from the stored path.")
        .arg(item, keys)
        .toStdString();
}

std::string damagedPairMessage(const autorecovery::MovedAside& aside) {
    std::string message = "The auto-recovery file is damaged. The previous scan can not be resumed.";
    if (!aside.moved.empty())
        message += " The damaged files were moved aside and kept as:";
    for (size_t i = 0; i < aside.moved.size(); ++i)
        message += "\n%@";
    if (!aside.failed.empty())
        message += "\nThese could not be moved and stay where they are:";
    for (size_t i = 0; i < aside.failed.size(); ++i)
        message += "\n%@";
    return message;
}

} // namespace

void Vemlo_Recovery_SoftwareAppDelegate::setUpSessions() {
    sessionState = std::make_shared<SessionState>();
    scanInfoFileExtension = recovery_session::kScanInfoFileExtension;
    if (!services_.rawScanStarted)
        services_.rawScanStarted = [this](Volume* v) { rawScanStartedSession(v); };
    if (!services_.rawScanCompleted)
        services_.rawScanCompleted = [this] {
            autorecovery::removePair(autoRecoveryFolder());
            // The pair a resumed scan began from belongs to this scan too, wherever it lay.
            if (!resumedPairFolder_.empty() && resumedPairFolder_ != autoRecoveryFolder())
                autorecovery::removePair(resumedPairFolder_);
            resumedPairFolder_.clear();
        };
    if (!services_.openScanInfoAutoRecoveryAndScanThread) {
        auto s = shared_;
        // On the resume thread: the file is read there, under its sheet, and applied on the
        // main thread.
        services_.openScanInfoAutoRecoveryAndScanThread = [s] {
            std::filesystem::path folder;
            onMain(s, true, [&folder](Delegate& d) {
                folder = d.autoRecoveryFolder();
                showBusySheet(d.window(), "windowLoadingAutoRecoverySession", "progressLoadingAutoRecoverySession",
                              true);
            });
            auto read = std::make_shared<auto_recovery_file::ReadResult>(
                auto_recovery_file::openScanInfoAutoRecovery(folder));
            onMain(s, true, [read](Delegate& d) {
                showBusySheet(d.window(), "windowLoadingAutoRecoverySession", "progressLoadingAutoRecoverySession",
                              false);
                d.applyAutoRecovery(read);
            });
        };
    }
    if (!services_.saveScanInfo)
        services_.saveScanInfo = [this] { save(); };
    if (!services_.openScanInfoFile)
        services_.openScanInfoFile = [this](const std::string& path) { openScanInfoFile(path); };
    if (!services_.readDeviceStart)
        services_.readDeviceStart = session_rebinding::deviceStartReader();
    if (auto* saveScan = window_->control<QPushButton>("saveScanButton"))
        connect(saveScan, &QPushButton::clicked, this, [this] { services_.saveScanInfo(); });
    QAction* open = window_->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Open Recovery Session"));
    open->setObjectName(QStringLiteral("menuItemOpenRecoverySession"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] {
        // The stage is checked before the panel, as after it.
        if (!sessionCanOpenNow())
            return;
        const QString path = QFileDialog::getOpenFileName(window_.get(), QStringLiteral("Open Recovery Session"),
                                                          startFolder(), QStringLiteral("Recovery sessions (*.zsf)"));
        if (!path.isEmpty())
            openScanInfo(path.toStdString());
    });
}

// ---- auto-recovery

void Vemlo_Recovery_SoftwareAppDelegate::rawScanStartedSession(Volume* volume) {
    if (!volume)
        return;
    volume->setPauseThread(1);
    auto_recovery_file::SaveRequest request;
    request.volume = volume;
    if (!mainScanStatus.empty())
        request.mainScanStatus = mainScanStatus;
    request.treeScanMode = treeScanMode;
    request.settings = settingsOf(*this);
    auto s = shared_;
    auto helperRefusalLogged = sessionState->helperRefusalLogged;
    const std::filesystem::path folder = autoRecoveryFolder();
    // No folder off the disk being scanned: the scan goes on without a pair, said once a run.
    const bool tellNoPair = folder.empty() && !noPairTold_;
    noPairTold_ = noPairTold_ || folder.empty();
    const std::string passedOver = autorecovery::describe(pairFoldersPassedOver_);
    // The worker waits on the flag, so the Volume and its tree stay as they are meanwhile.
    const bool started = startCounted(s, "auto-recovery writer", [s, volume, request, helperRefusalLogged, folder,
                                                                  tellNoPair, passedOver] {
        bool saved = true;
        if (!folder.empty()) {
            onMain(s, true, [](Delegate& d) {
                showBusySheet(d.window(), "windowSavingAutoRecoverySession", "progressSavingAutoRecoverySession",
                              true);
            });
            saved = auto_recovery_file::saveScanInfoAutoRecovery(folder, request);
            onMain(s, true, [](Delegate& d) {
                showBusySheet(d.window(), "windowSavingAutoRecoverySession", "progressSavingAutoRecoverySession",
                              false);
            });
        } else if (tellNoPair) {
            // Told without waiting for OK: an unattended scan must not stand still on it.
            onMain(s, false, [passedOver](Delegate& d) {
                const std::string why =
                    passedOver.empty() ? std::string() : "\n\nFolders passed over:\n" + passedOver;
                d.alertPresenter().show({"! No auto-recovery record",
                                         "No folder off the drive being scanned can be written, so this scan "
                                         "keeps no auto-recovery record: if the program ends unexpectedly, the "
                                         "scan can not be resumed." +
                                             why,
                                         "OK", std::nullopt, std::nullopt});
            });
        }
        if (!saved) {
            s->clock->sleepFor(1s, s->gone);
            onMain(s, true, [](Delegate& d) {
                d.runAlertPanel({"!Error", "Cannot create file at selected path", "OK", std::nullopt, std::nullopt,
                                 {Value(true)}});
            });
        }
        // The flag comes down even when the window has gone, or the worker would wait forever.
        volume->setPauseThread(0);
        launcher::Options options;
        options.log = [helperRefusalLogged](const std::string& line) {
            if (!helperRefusalLogged->exchange(true))
                logging::logLine(line + " (told once a run)");
        };
        launcher::launchHelperWithAdminRights(options);
        onMain(s, false, [](Delegate& d) { d.bringMainWindowToFront(); });
    });
    if (!started)
        volume->setPauseThread(0);
}

void Vemlo_Recovery_SoftwareAppDelegate::applyAutoRecovery(const std::shared_ptr<auto_recovery_file::ReadResult>& result) {
    auto_recovery_file::ReadResult& read = *result;
    ScanWizard& wizard = scanWizard();
    if (read.outcome == auto_recovery_file::Outcome::Damaged) {
        // Nothing is half-applied. The pair is kept for the user under other names, so the
        // question is not asked again.
        const autorecovery::MovedAside aside = autorecovery::movePairAside(autoRecoveryFolder(), std::time(nullptr));
        AlertRequest alert{"!Error", damagedPairMessage(aside), "OK", std::nullopt, std::nullopt, {}};
        for (const auto* list : {&aside.moved, &aside.failed})
            for (const std::filesystem::path& p : *list)
                alert.arguments.push_back(Value(p.string()));
        logging::logLine("the auto-recovery pair is damaged and was moved aside");
        gAutoRecoveryLaunch.store(false);
        // More than three paths would make the alert service show nothing: say it plainly then.
        if (alert.arguments.size() > 3)
            runAlert("!Error", "The auto-recovery file is damaged. The previous scan can not be resumed.", "OK");
        else
            runAlertPanel(alert);
        return;
    }
    if (read.restored) {
        auto_recovery_file::Restored& r = *read.restored;
        treeScanMode = r.treeScanMode;
        applySettings(*this, r.settings);
        if (r.mainScanStatus)
            mainScanStatus = *r.mainScanStatus;
        wizard.autoRecSigExtArray = r.autoRecSigExtArray;
        wizard.autoRecBeginSize = r.autoRecBeginSize.value_or(wizard.autoRecBeginSize);
        selectedVolume = resume_replay::restoredVolume(r);
    }
    auto s = shared_;
    onMain(s, false, [](Delegate& d) { d.scanWizard().scanAutoRecovery(); });
}

// ---- recovery sessions: saving

void Vemlo_Recovery_SoftwareAppDelegate::save() {
    const QString name = QStringLiteral("Vemlo recovery session %1")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("MMMM dd, yyyy, h_mm_ss AP")));
    QString path = QFileDialog::getSaveFileName(&window(), QStringLiteral("Save Recovery Session"),
                                                QDir(startFolder()).filePath(name),
                                                QStringLiteral("Recovery sessions (*.zsf)"));
    if (path.isEmpty()) {
        sessionSaveEnded();
        return;
    }
    if (!path.endsWith(QStringLiteral(".zsf")))
        path += QStringLiteral(".zsf");
    saveScanInfoToPath(path.toStdString());
}

void Vemlo_Recovery_SoftwareAppDelegate::saveScanInfoToPath(const std::string& chosen) {
    std::shared_ptr<Volume> volume = selectedVolume;
    ResultTreeViews& views = resultsScreen().views();
    if (!volume || !views.dataRoot()) {
        sessionSaveEnded();
        return;
    }
    // A session is written under the rule of saved files: never on the disk being recovered,
    // nor where that disk cannot be told. The path judged is the one the kernel resolves, and
    // the one written.
    const std::optional<std::string> resolved = samedisk::resolvedPath(chosen);
    if (auto refused = SaveDestinationCheck::alertFor(
            resolved ? services_.onDiskOf(std::filesystem::path(*resolved).parent_path(), volume->cPath())
                     : samedisk::unresolvable(chosen))) {
        runAlertPanel(*refused);
        sessionSaveEnded();
        return;
    }
    const std::string& path = *resolved;
    resultsScreen().setSaving(true);
    if (auto* tree = indicator("progressTree"))
        tree->setIndeterminate(false);
    showBusySheet(window(), "windowSavingRecoverySession", "progressSavingRecoverySession", true);
    recovery_session::SaveRequest request;
    request.volume = volume.get();
    request.dirRoot = views.dataRoot();
    request.settings = settingsOf(*this);
    request.parentDrivePath = volume->parentDrivePath;
    if (volume->openedScanInfo)
        request.first5Sectors = sessionState->first5Sectors;
    auto s = shared_;
    auto feed = std::make_shared<IndicatorFeed>(s, "progressSavingRecoverySession");
    const double entries = static_cast<double>(request.dirRoot->childrenCount);
    request.progress = [feed, entries](uint32_t records) {
        // The first figure makes the bar determinate; the later ones only move it.
        if (records <= 100)
            feed->set(records, entries);
        else
            feed->set(records);
    };
    startCounted(s, "session save", [s, volume, request, path] {
        const recovery_session::SaveResult r = recovery_session::saveScanInfo(path, request);
        onMain(s, true, [volume, r, path](Delegate& d) {
            showBusySheet(d.window(), "windowSavingRecoverySession", "progressSavingRecoverySession", false);
            if (auto* tree = d.indicator("progressTree"))
                tree->setDoubleValue(0);
            d.resultsScreen().setSaving(false);
            if (r.saved) {
                d.setText("textFieldTreeStatus", "Recovery Session Saved");
                d.setText("textFieldSavedData", " ");
                d.runAlertPanel({"Recovery Session File Saved", sessionSavedMessage(d.window()), "OK", std::nullopt,
                                 std::nullopt, {Value(path)}});
                volume->setScanInfoSaved(1);
            } else {
                // Nothing was marked complete; the user is told rather than shown "Saved".
                d.runAlertPanel({"! Error", "The recovery session file could not be saved at %@: %@", "OK",
                                 std::nullopt, std::nullopt, {Value(path), Value(r.error)}});
            }
            d.sessionSaveEnded();
        });
    });
}

// ---- recovery sessions: opening

bool Vemlo_Recovery_SoftwareAppDelegate::sessionCanOpenNow() {
    // Whatever the name's extension: a session must never replace a running scan's Volume, nor
    // come while another one is being saved or opened.
    if (window().currentTabIdentifier() == QStringLiteral("Main Screen") && !gScanRunning.load() &&
        !scanWizard().scanWorkerRunning() && scanInfoOrSavingNotProcessing.load())
        return true;
    runAlert("! Can not open recovery session file now",
             "Vemlo Recovery Software is at a stage where it can not open this recovery session file. For "
             "opening this file either return to the main screen and then open the file or quit Vemlo "
             "Recovery Software and open the file again.",
             "OK");
    return false;
}

void Vemlo_Recovery_SoftwareAppDelegate::openScanInfoFile(const std::string& path) {
    // Another program asked: the window comes to the front to answer.
    bringMainWindowToFront();
    if (sessionCanOpenNow())
        openScanInfo(path);
}

void Vemlo_Recovery_SoftwareAppDelegate::openScanInfo(const std::string& path) {
    if (resultsScreen().busy()) {
        // The tree left behind is still being freed, and its end lets go of the selected
        // Volume: the session opens after that, never under it.
        resultsScreen().whenIdle([this, path] {
            if (sessionCanOpenNow())
                openScanInfo(path);
        });
        return;
    }
    scanInfoOrSavingNotProcessing.store(false);
    for (const char* name : {"saveScanButton", "previewButton", "saveButton", "stopSaveButton", "buttonTreeBackToPartitions"})
        setEnabled(window(), name, false);
    for (const char* name : {"textFieldTotalData", "textFieldMarkedData", "textFieldSavedData"})
        setText(name, " ");
    showBusySheet(window(), "windowLoadingRecoverySession", "progressLoadingRecoverySession", true);
    const uint64_t generation = ++sessionState->openGeneration;
    const Volume* before = selectedVolume.get();
    // The lists as they are now; the disks themselves are read on the opening thread.
    const DictList drives = driveDictArray();
    const DictList volumes = volumeDictArray();
    auto s = shared_;
    auto read = services_.readDeviceStart;
    startCounted(s, "session open", [s, path, generation, before, drives, volumes, read] {
        auto feed = std::make_shared<IndicatorFeed>(s, "progressLoadingRecoverySession");
        auto file = std::make_shared<OpenedSessionFile>();
        file->opened = recovery_session::openScanInfo(
            path, [feed](uint32_t records) { feed->set(records); },
            [feed](uint64_t entries) { feed->set(0, static_cast<double>(entries)); });
        if (recovery_session::OpenedSession* session = file->opened.session ? &*file->opened.session : nullptr)
            file->binding = session_rebinding::rebind(*session->volume, session->first5Sectors,
                                                      session->settings.partitionListDictArray,
                                                      session->settings.partitionScanListDictArray, drives, volumes,
                                                      read);
        onMain(s, true, [file, path, generation, before](Delegate& d) {
            d.finishOpeningSession(*file, path, generation, before);
        });
        // A session the window did not take is freed here, off the main thread.
    });
}

void Vemlo_Recovery_SoftwareAppDelegate::finishOpeningSession(OpenedSessionFile& file, const std::string& path,
                                                              uint64_t generation, const Volume* before) {
    SessionState& st = *sessionState;
    if (generation != st.openGeneration)
        return;
    showBusySheet(window(), "windowLoadingRecoverySession", "progressLoadingRecoverySession", false);
    scanInfoOrSavingNotProcessing.store(true);
    recovery_session::OpenResult& opened = file.opened;
    if (!opened.session) {
        if (opened.head.check == recovery_session::HeadCheck::Foreign)
            runAlertPanel({"! Error", "This recovery session file belongs to %@. Can not process.", "OK",
                           std::nullopt, std::nullopt, {Value(opened.head.foundVersion)}});
        else
            runAlert("! Error", "This recovery session file is incomplete.", "OK");
        return;
    }
    // The session replaces nothing that came meanwhile: a scan started, another target chosen.
    if (window().currentTabIdentifier() != QStringLiteral("Main Screen") || gScanRunning.load() ||
        scanWizard().scanWorkerRunning() || selectedVolume.get() != before) {
        logging::logf("the recovery session %s was read after the window had moved on; it is not shown",
                      path.c_str());
        return;
    }
    recovery_session::OpenedSession& session = *opened.session;
    applySettings(*this, session.settings);
    st.first5Sectors = session.first5Sectors;
    st.binding = file.binding;
    std::shared_ptr<Volume> volume(std::move(session.volume));
    volume->setOpenedScanInfo(1);
    volume->setScanInfoSaved(1);
    volume->setDirRoot(session.dirRoot.release());
    selectedVolume = volume;
    const bool rootMarked = session.rootMarked;
    auto s = shared_;
    resultsScreen().showTree([s, path, rootMarked] {
        onMain(s, false, [path, rootMarked](Delegate& d) {
            setEnabled(d.window(), "buttonTreeBackToPartitions", true);
            if (rootMarked)
                setEnabled(d.window(), "saveButton", true);
            d.setText("textFieldTreeStatus", "Recovery Session Opened");
            if (d.sessionState->binding.alert)
                d.runAlertPanel(*d.sessionState->binding.alert);
            d.runAlertPanel(
                {"Recovery Session Opened", "From File: %@", "OK", std::nullopt, std::nullopt, {Value(path)}});
        });
    });
}
