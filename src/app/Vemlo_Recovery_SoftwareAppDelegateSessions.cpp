#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "app/AppDelegateShared.h"
#include "app/MainWindow.h"
#include "app/ResultsScreen.h"
#include "app/ScanWizard.h"
#include "common/Globals.h"
#include "common/ScanRequest.h"
#include "core/AutoRecoveryFiles.h"
#include "core/Volume.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "results/AutoRecoveryFile.h"
#include "results/RecoverySessionFile.h"
#include "results/ResultTreeViews.h"
#include "results/ResumeReplay.h"
#include "results/SessionRebinding.h"
#include "signatures/SignatureFile.h"

using namespace delegatethreads;
using namespace std::chrono_literals;

// What the sessions keep between their steps (main thread only).
struct Vemlo_Recovery_SoftwareAppDelegate::SessionState {
    std::optional<auto_recovery_file::Restored> restored;
    std::vector<std::string> autoRecSigExtArray;
    uint64_t autoRecBeginSize = 0;
    std::optional<std::vector<uint8_t>> first5Sectors;
    session_rebinding::Result binding;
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

} // namespace

void Vemlo_Recovery_SoftwareAppDelegate::setUpSessions() {
    sessionState = std::make_shared<SessionState>();
    scanInfoFileExtension = recovery_session::kScanInfoFileExtension;
    if (!services_.rawScanStarted)
        services_.rawScanStarted = [this](Volume* v) { rawScanStartedSession(v); };
    if (!services_.rawScanCompleted)
        services_.rawScanCompleted = [] { autorecovery::removePair(autorecovery::folder()); };
    if (!services_.openScanInfoAutoRecoveryAndScanThread) {
        auto s = shared_;
        // On the resume thread: the file is read there, and applied on the main thread.
        services_.openScanInfoAutoRecoveryAndScanThread = [s] {
            auto read = std::make_shared<auto_recovery_file::ReadResult>(
                auto_recovery_file::openScanInfoAutoRecovery(autorecovery::folder()));
            onMain(s, true, [read](Delegate& d) { d.applyAutoRecovery(read); });
        };
    }
    if (!services_.saveScanInfo)
        services_.saveScanInfo = [this] { save(); };
    if (!services_.openScanInfoFile)
        services_.openScanInfoFile = [this](const std::string& path) { openScanInfoFile(path); };
    if (auto* saveScan = window_->control<QPushButton>("saveScanButton"))
        connect(saveScan, &QPushButton::clicked, this, [this] { services_.saveScanInfo(); });
    QAction* open = window_->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Open Recovery Session"));
    open->setObjectName(QStringLiteral("menuItemOpenRecoverySession"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] {
        // The stage is checked before the panel, as after it.
        if (window_->currentTabIdentifier() != QStringLiteral("Main Screen")) {
            openScanInfoFile({});
            return;
        }
        const QString path = QFileDialog::getOpenFileName(
            window_.get(), QString(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
            QStringLiteral("Recovery sessions (*.zsf)"));
        if (!path.isEmpty())
            services_.openScanInfoFile(path.toStdString());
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
    // The worker waits on the flag, so the Volume and its tree stay as they are meanwhile.
    const bool started = startCounted(s, "auto-recovery writer", [s, volume, request] {
        if (!auto_recovery_file::saveScanInfoAutoRecovery(autorecovery::folder(), request)) {
            s->clock->sleepFor(1s, s->gone);
            onMain(s, true, [](Delegate& d) {
                d.runAlertPanel({"!Error", "Cannot create file at selected path", "OK", std::nullopt, std::nullopt,
                                 {Value(true)}});
            });
        }
        // The flag comes down even when the window has gone, or the worker would wait forever.
        volume->setPauseThread(0);
        logging::logLine("launchHelperWithAdminRights: no helper program is installed with this build");
        onMain(s, false, [](Delegate& d) { d.bringMainWindowToFront(); });
    });
    if (!started)
        volume->setPauseThread(0);
}

void Vemlo_Recovery_SoftwareAppDelegate::applyAutoRecovery(const std::shared_ptr<auto_recovery_file::ReadResult>& result) {
    auto_recovery_file::ReadResult& read = *result;
    SessionState& st = *sessionState;
    st.restored.reset();
    if (read.outcome == auto_recovery_file::Outcome::Damaged) {
        // Nothing is half-applied; the files go, so the question is not asked again.
        autorecovery::removePair(autorecovery::folder());
        runAlert("!Error", "The auto-recovery file is damaged. The previous scan can not be resumed.", "OK");
        gAutoRecoveryLaunch.store(false);
        return;
    }
    if (read.restored) {
        auto_recovery_file::Restored& r = *read.restored;
        treeScanMode = r.treeScanMode;
        applySettings(*this, r.settings);
        mainScanStatus = r.mainScanStatus.value_or(mainScanStatus);
        st.autoRecSigExtArray = r.autoRecSigExtArray;
        st.autoRecBeginSize = r.autoRecBeginSize.value_or(st.autoRecBeginSize);
        st.restored = std::move(r);
    }
    auto s = shared_;
    onMain(s, false, [](Delegate& d) { d.scanAutoRecovery(); });
}

void Vemlo_Recovery_SoftwareAppDelegate::scanAutoRecovery() {
    SessionState& st = *sessionState;
    if (!st.restored) {
        logging::logLine("scanAutoRecovery: nothing was restored, nothing to resume");
        gAutoRecoveryLaunch.store(false);
        return;
    }
    ScanRequest::Signatures types;
    if (const auto categories =
            loadSignatureFile(bundle::resourcesPath() / (signatureFileName(scanMode, false) + ".dat")))
        for (const auto& category : *categories)
            if (category && category->children())
                types.insert(types.end(), category->children()->begin(), category->children()->end());
    auto replay = resume_replay::prepare(*st.restored, resume_replay::chosenSignatures(types, st.autoRecSigExtArray));
    st.restored.reset();
    gAutoRecoveryLaunch.store(false);
    if (!replay) {
        runAlert("!Error", "The auto-recovery file names no scan that can be resumed.", "OK");
        return;
    }
    // One scan at a time: the resumed scan runs on the wizard's controller, so its own start refuses beside it.
    if (gScanRunning.load() || scanWizard().scanWorkerRunning()) {
        logging::logLine("scanAutoRecovery: a scan is running; the resumed scan was not started");
        return;
    }
    gScanRunning.store(true);
    selectedVolume = replay->volume;
    markScanStart();
    selectTabViewItemWithIdentifier("Progress");
    if (!scanWizard().startScanWorker(replay->volume, replay->request)) {
        gScanRunning.store(false);
        logging::logLine("scanAutoRecovery: the scan thread could not be started");
    }
}

// ---- recovery sessions

void Vemlo_Recovery_SoftwareAppDelegate::save() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString name = QStringLiteral("Vemlo recovery session %1")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("MMMM dd, yyyy, h_mm_ss AP")));
    QString path = QFileDialog::getSaveFileName(&window(), QString(), QDir(desktop).filePath(name),
                                                QStringLiteral("Recovery sessions (*.zsf)"));
    if (path.isEmpty()) {
        sessionSaveEnded();
        return;
    }
    if (!path.endsWith(QStringLiteral(".zsf")))
        path += QStringLiteral(".zsf");
    saveScanInfoToPath(path.toStdString());
}

void Vemlo_Recovery_SoftwareAppDelegate::saveScanInfoToPath(const std::string& path) {
    std::shared_ptr<Volume> volume = selectedVolume;
    ResultTreeViews& views = resultsScreen().views();
    if (!volume || !views.dataRoot()) {
        sessionSaveEnded();
        return;
    }
    resultsScreen().setSaving(true);
    recovery_session::SaveRequest request;
    request.volume = volume.get();
    request.dirRoot = views.dataRoot();
    request.settings = settingsOf(*this);
    request.parentDrivePath = volume->parentDrivePath;
    if (volume->openedScanInfo)
        request.first5Sectors = sessionState->first5Sectors;
    auto s = shared_;
    startCounted(s, "session save", [s, volume, request, path] {
        const recovery_session::SaveResult r = recovery_session::saveScanInfo(path, request);
        onMain(s, true, [volume, r, path](Delegate& d) {
            d.resultsScreen().setSaving(false);
            if (r.saved) {
                d.runAlertPanel({"Recovery Session File Saved",
                                 "Saving location: %@\n\nTo reload the saved recovery session file, Launch Vemlo "
                                 "Recovery Software, then File Menu->Open Recovery Session or Press (command + O) "
                                 "OR \"double click\" the file from the stored path.",
                                 "OK", std::nullopt, std::nullopt, {Value(path)}});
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

void Vemlo_Recovery_SoftwareAppDelegate::openScanInfoFile(const std::string& path) {
    // Whatever the name's extension: a session must never replace a running scan's Volume.
    if (window().currentTabIdentifier() != QStringLiteral("Main Screen") || gScanRunning.load()) {
        runAlert("! Can not open recovery session file now",
                 "Vemlo Recovery Software is at a stage where it can not open this recovery session file. For "
                 "opening this file either return to the main screen and then launch the file or quit Vemlo "
                 "Recovery Software and launch the file again.",
                 "OK");
        return;
    }
    scanInfoOrSavingNotProcessing.store(false);
    auto s = shared_;
    startCounted(s, "session open", [s, path] {
        auto opened = std::make_shared<recovery_session::OpenResult>(recovery_session::openScanInfo(path));
        onMain(s, true, [opened, path](Delegate& d) {
            d.scanInfoOrSavingNotProcessing.store(true);
            if (!opened->session) {
                if (opened->head.check == recovery_session::HeadCheck::Foreign)
                    d.runAlertPanel({"! Error", "This recovery session file belongs to %@. Can not process.", "OK",
                                     std::nullopt, std::nullopt, {Value(opened->head.foundVersion)}});
                else
                    d.runAlert("! Error", "This recovery session file is incomplete.", "OK");
                return;
            }
            recovery_session::OpenedSession& session = *opened->session;
            SessionState& st = *d.sessionState;
            applySettings(d, session.settings);
            st.first5Sectors = session.first5Sectors;
            std::shared_ptr<Volume> volume(std::move(session.volume));
            volume->setOpenedScanInfo(1);
            volume->setScanInfoSaved(1);
            st.binding = session_rebinding::rebind(*volume, st.first5Sectors, d.partitionListDictArray,
                                                   d.partitionScanListDictArray, d.driveDictArray(),
                                                   d.volumeDictArray());
            volume->setDirRoot(session.dirRoot.release());
            d.selectedVolume = volume;
            d.selectTabViewItemWithIdentifier("Tree");
            d.resultsScreen().showTree();
            if (st.binding.alert)
                d.runAlertPanel(*st.binding.alert);
            d.runAlertPanel({"Recovery Session Opened", "From File: %@", "OK", std::nullopt, std::nullopt,
                             {Value(path)}});
        });
    });
}
