#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ShellServices.h"
#include "common/AppController.h"
#include "core/AutoRecoveryFiles.h"
#include "platform/Clock.h"

namespace auto_recovery_file {
struct ReadResult;
}
class AlertPresenter;
class DMedia;
class DriveList;
class HelpWindow;
class ListTables;
class MainWindow;
class ResultsScreen;
class ScanWizard;
class SignatureScreen;
class UpdateCheck;
class SaveDataFlow;
class ProgressIndicator;
class QWidget;

// The application delegate: start-up and shut-down, the main window, and every operation that
// workers ask of the interface (always run on the main thread).
class Vemlo_Recovery_SoftwareAppDelegate : public QObject, public AppController {
    Q_OBJECT
public:
    // Creates the delegate, stores it in gAppController and starts building the first disk
    // list. Null alerts use message boxes; a null clock uses Clock::current().
    explicit Vemlo_Recovery_SoftwareAppDelegate(ShellServices services = {},
                                                std::shared_ptr<AlertPresenter> alerts = nullptr,
                                                std::shared_ptr<Clock> clock = nullptr);
    ~Vemlo_Recovery_SoftwareAppDelegate() override;

    MainWindow& window() const { return *window_; }
    AlertPresenter& alertPresenter() const { return *alerts_; }
    // The results screen and the wizard's lists (their models and cells).
    ResultsScreen& resultsScreen() const { return *resultsScreen_; }
    ListTables& listTables() const { return *listTables_; }
    // The road from the home screen to a running scan.
    ScanWizard& scanWizard() const { return *scanWizard_; }
    // The signature list screen ("Signatures"): loading, counts, marks, adding and removing.
    SignatureScreen& signatureScreen() const { return *signatureScreen_; }
    SaveDataFlow& saveDataFlow() const { return *saveDataFlow_; }
    // The drive table, and the partition and found-volume tables, again from the lists.
    void fillCellArray();
    void fillCellArrayPTList();

    // Start-up, in the order the program calls them.
    void awakeFromNib();
    void applicationDidFinishLaunching();
    // Starts rebuilding the disk and volume lists on a worker and returns at once. When the
    // new lists are in (on the main thread) the row cells are rebuilt and whenIn runs; until
    // then readers get the lists of the last rebuild (empty at first).
    void initialDriveList(std::function<void()> whenIn = {});
    DriveList& driveList() const { return *driveList_; }

    // Request files beside the bundle.
    static std::filesystem::path openFilePath();
    static std::filesystem::path bringFrontFilePath();
    // The folder of the auto-recovery pair, for everything that writes, reads or removes it: at
    // launch the folder holding the pair an earlier run left (else the preferred one), from the
    // start of a scan the one that scan writes to, off the disk it reads; empty while that scan
    // has none (then it keeps no pair).
    const std::filesystem::path& autoRecoveryFolder() const { return autoRecoveryFolder_; }
    // A scan of the device starts: its pair's folder is chosen.
    void chooseAutoRecoveryFolder(const std::string& sourceDevice);
    void openFilePathFileDetected();
    void bringMainWindowToFront();

    // Quitting and closing.
    void terminateApplication();
    bool windowShouldClose(QWidget* window);
    void windowWillClose(QWidget* window);
    // 0 stay, 1 quit now, 2 a session save was started: the program quits once it is saved.
    int promptForScanInfoSaving();
    // Told by the session save when it ends (saved, cancelled or failed): the save watcher stops.
    void sessionSaveEnded();

    // Main window behaviour and commands.
    static QSize windowWillResize(const QString& tab, QSize initial, QSize requested);
    bool windowShouldZoom() const;
    void tabViewDidSelectTabViewItem(const QString& identifier);
    void displayAboutPanel();
    void help();
    void openSupportPage();
    // The manual's own window, made when first asked for.
    HelpWindow& helpWindow();
    // A page of the manual in the bundle's resources, and the support page's address.
    static std::filesystem::path manualPage(const std::string& page);
    static std::string supportAddress();
    // The update check (at launch with userAsked false: silent unless a newer version is
    // published) and what follows it; killApp quits as the Quit command does.
    void checkForUpdateClicked(bool userAsked);
    void killApp();
    UpdateCheck& updateCheck() const { return *updateCheck_; }

    // AppController.
    void updateProgress(const Value& scanProgressUpdate) override;
    void updateVolumeScanProgress(const Value& progress) override;
    void setUpTimer() override;
    void setUpTimerForDMedia() override;
    void invalidateTimer() override;
    void runAlertPanel(const AlertRequest& alert) override;
    void previewClose() override;
    void terminateApp() override;
    void rawScanStarted(Volume* volume) override;
    void rawScanCompleted() override;
    void destroyVolumeAndBackToPartList() override;
    void updateButton(const Value& request) override;
    void updateTextField(const Value& request) override;
    void beginSheetWindow(const Value& request) override;
    void beginSheetWindowWithContextInfoAndOthers(const Value& request) override;
    void endSheetWindow(const Value& request) override;
    // The end of a sheet that carries a context (the drive-list loader's: the list is in).
    void sheetDidEnd(int returnCode, const std::string& context) { services_.sheetDidEnd(returnCode, context); }
    void updateProgressIndicator(const Value& request) override;
    int32_t showAlertPanelWithData(const Value& request) override;
    void selectTabViewItemWithIdentifier(const std::string& identifier) override;
    DictList driveDictArray() const override;
    DictList volumeDictArray() const override;
    DictList volumeDictArrayHFSOnly() const;
    int64_t childrenSelectedOfDir(const NewDir* dir) override;

    // Elapsed-time display of a scan and of the lost-volume scan.
    void startElapsedTimeThread();
    void startElapsedTimeThreadScanForVolumes();
    // The saving sheet's elapsed time; onTick also runs on every tick (paces the progress).
    void startElapsedTimeThreadSavingData(std::function<void()> onTick);
    void setStopElapsedTimeThread(bool stop);
    // Records now as the start of the scan (what the elapsed time counts from).
    void markScanStart();
    static std::string getTimeFormStringForInterval(double seconds);
    bool timerValid() const;
    // The delegate's periodic threads still running (timers, watchers, elapsed time).
    int runningThreadCount() const;

    // Recovery sessions and auto-recovery (Vemlo_Recovery_SoftwareAppDelegateSessions.cpp).
    // The application's half of the pause handshake: the flag is raised here, the pair written
    // on a thread of its own, the flag lowered when it is.
    void rawScanStartedSession(Volume* volume);
    // What the resume thread read from the pair, applied on the main thread; then the wizard's
    // replay (ScanWizard::scanAutoRecovery) is posted. A damaged pair is moved aside.
    void applyAutoRecovery(const std::shared_ptr<auto_recovery_file::ReadResult>& read);
    // The save panel, then saveScanInfoToPath.
    void save();
    // Writes the shown tree as a session on a worker, under its sheet.
    void saveScanInfoToPath(const std::string& path);
    // A session named by a request (or the tests): the window comes to the front, then the
    // stage is checked and the session opened.
    void openScanInfoFile(const std::string& path);
    // Reads and rebinds the session on a worker under the loading sheet; the result is shown
    // only when the window is still where the opening left it (home, no scan, same target).
    void openScanInfo(const std::string& path);
    struct SessionState;
    std::shared_ptr<SessionState> sessionState;

    // State that the wizard, the results screen and the sessions share.
    std::shared_ptr<Volume> selectedVolume;
    std::shared_ptr<DMedia> selectedDrive;
    Value::Array partitionListDictArray;
    Value::Array partitionScanListDictArray;
    Value::Array volumeScanFoundArray;
    std::string serial = "-";
    std::string model = "-";
    std::string revision = "-";
    int32_t scanMode = -1;
    int32_t treeScanMode = -1;
    int32_t isPTListOrPTScanListChosen = -1;
    int32_t rawSearchMode = -1;
    bool zeroTableViewDrivesList = true;
    std::atomic<bool> scanInfoOrSavingNotProcessing{true};
    int32_t numPreviewAttempts = 0;
    int32_t numFindAttempts = 0;
    std::string mainScanStatus;
    int32_t alertResultValue = 0;
    std::string scanInfoFileExtension;
    std::chrono::system_clock::time_point scanStartDate; // set with markScanStart()
    QSize initialWindowSize;
    QRect initialWindowFrame; // the window's place and size as first shown (frame position)

    // Shared with the delegate's own threads; they outlive it safely.
    struct Shared;

signals:
    void broughtToFront();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startTimerThread(bool forVolume);
    void startElapsedTimeThreadFor(const char* textField, std::function<void()> alsoOnTick = {});
    void startRequestWatchers();
    void startSaveWatcher();
    // Quitting from the menu and closing the main window ask alike: false after telling the user
    // why not, when they stay, or when a session save was started (its watcher quits after it).
    bool readyToQuit();
    void makeMainWindowFrontThread();
    void startResumeThread();
    void raiseWindow();
    // Home, no scan, nothing else being saved or opened; otherwise the user is told why not.
    bool sessionCanOpenNow();
    struct OpenedSessionFile;
    void finishOpeningSession(OpenedSessionFile& file, const std::string& path, uint64_t generation,
                              const Volume* before);
    bool selectedVolumeScanInfoSaved() const;
    int runAlert(const std::string& title, const std::string& message, const std::string& defaultButton,
                 const std::optional<std::string>& alternate = std::nullopt,
                 const std::optional<std::string>& other = std::nullopt,
                 AlertButton escape = AlertButton::Default);
    void setText(const char* name, const std::string& text);
    ProgressIndicator* indicator(const char* name) const;
    void setUpMenu();
    // Shows a page of the manual in its window; tells the user when it is missing.
    bool showManualPage(const std::filesystem::path& page);
    // Builds the results screen and the lists' models and cells, and takes the services that
    // belong to them unless the caller supplied its own.
    void setUpResultViews();
    // Takes the session and auto-recovery services unless the caller supplied its own.
    void setUpSessions();
    // Builds the wizard and takes the services that belong to it unless supplied.
    void setUpWizard();
    // Alerts asked for before the main window is shown wait for it.
    std::vector<AlertRequest> pendingAlerts_;
    std::filesystem::path autoRecoveryFolder_;
    // The folders the last scan's pair did not go to, and why.
    std::vector<autorecovery::PassedOver> pairFoldersPassedOver_;
    // The folder of the pair a resumed scan came from, removed with the scan's own at its end.
    std::filesystem::path resumedPairFolder_;
    // Scans without a pair say so once a run.
    bool noPairTold_ = false;
    // Quitting was decided: the windows that the framework closes on the way out close without
    // asking again.
    bool quitting_ = false;

    ShellServices services_;
    std::shared_ptr<AlertPresenter> alerts_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<HelpWindow> helpWindow_;
    std::unique_ptr<DriveList> driveList_;
    std::unique_ptr<ListTables> listTables_;
    std::unique_ptr<ResultsScreen> resultsScreen_;
    std::unique_ptr<ScanWizard> scanWizard_;
    std::unique_ptr<SignatureScreen> signatureScreen_;
    UpdateCheck* updateCheck_ = nullptr;
    std::unique_ptr<SaveDataFlow> saveDataFlow_; // goes first: its thread may still need the window
};
