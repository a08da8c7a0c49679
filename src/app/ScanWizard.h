#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RawSearchDecision.h"
#include "common/ScanRequest.h"
#include "device/DMedia.h"
#include "platform/Value.h"
#include "signatures/SigNode.h"

class DMedia;
class MainWindow;
class QAbstractButton;
class ScanController;
class Vemlo_Recovery_SoftwareAppDelegate;
class Volume;

// The road from the home screen to a running scan: the task and mode screens, the drive list
// and its loader, the checks on the chosen item, the partition screens, the signature choice,
// the raw range and the start of the scan worker. Every back and home button undoes what its
// step built. The wizard's shared fields (scan modes, selected target) live on the delegate.
class ScanWizard : public QObject {
    Q_OBJECT
public:
    // What started a scan: a button or the wizard itself, or the resume replay.
    enum class Sender { Button, Delegate, Resume };

    explicit ScanWizard(Vemlo_Recovery_SoftwareAppDelegate& delegate);
    ~ScanWizard() override;

    // ---- replaceable steps (tests record them; the program uses the real ones)
    // Starts the scan worker on the target; false when it could not start.
    std::function<bool(std::shared_ptr<Volume>, const ScanRequest&)> startScanWorker;
    // Starts the lost-volume scan of a disk on a worker; its lists are filled while it runs.
    std::function<bool(std::shared_ptr<DMedia>, std::shared_ptr<DMedia::VolumeScanLists>)> startVolumeScanWorker;
    // The raw-device test: the error number of opening the path read-only, 0 when it opens.
    std::function<int(const std::string& path)> openDeviceError;
    // The test at scan start: the error number when the target cannot be opened or reads as
    // empty (a disk that went away), 0 when it can be scanned.
    std::function<int(const std::string& path)> scanTargetError;
    // Loads the signature tree of the task (the main file, or its backup from the second
    // attempt on) into the signature outline.
    std::function<void()> loadSigData;

    // ---- home and task screens
    void recoverFiles();
    void recoverPhotos();
    void recoverPartitionAndDrives();
    // scanMode 0 to 5: the six mode buttons.
    void chooseMode(int32_t mode);
    // The back button of a task screen (by name).
    void backToMainScreenFromTaskTab(const char* button);
    // The drive-list loader (its worker, and the sheet while it runs), then the continuation.
    void runSheetForDrivesLoading();
    void sheetDidEnd(int returnCode, const std::string& context);
    // The context with which the drive-list loader's sheet ends.
    static constexpr const char* kLoadingEnded = "window loading drives ended";
    void assignDisplayAttribsToCellArrayCells();
    void setDriveListHeading();
    // The drive list's heading for what it shows (0 volumes, 1 disks, 2 both).
    static QString driveListHeading(int displayDrvOrVolOrBoth);

    // ---- "Drives List"
    void nextButtonInDrivesListTabClicked();
    void backButtonInDrivesListTabClicked();
    // True when the device does not open for reading (the access panel explains why).
    bool isSipEnable(const std::string& path);
    // Whether an error of opening a device (scanTargetError) means it has left the machine.
    static bool driveGone(int error);
    // A chosen drive has gone: the user is told which one, the target built for it is let go,
    // and the drive list is read again at once, so the gone drive leaves it.
    void driveDisconnected(const std::string& name, const std::string& path);
    void showAccessPanel(const std::string& path, int error);
    void prepareForScan();
    void prepareForSignatureSearch();

    // ---- "Signatures", "Raw slider", the start
    void sigSelBackToVolumesClicked();
    void sigSelNextClicked();
    void skipButtonSigTabClicked();
    void setTextFieldRawSizeDrvVol();
    void rawSliderChanged(bool startSlider);
    // The total size and both slider positions.
    void setRangeTexts();
    void rawSliderBackToSigSelClicked();
    void rawSliderNextClicked(Sender sender);
    // Replays the wizard from the restored fields and starts the resumed scan.
    void scanAutoRecovery();
    void deselectAllSig();
    // The marked file types, in tree order.
    SigNode::List collectSigSelArray() const;
    // Every file type of the signature list loaded now, marked or not.
    size_t fileTypeCount() const;
    // Every file type whose signature has one of the extensions (exact, case-sensitive).
    SigNode::List signaturesWithExtensions(const std::vector<std::string>& extensions) const;

    // The sliders count hundredths of a percent.
    static constexpr int kSliderScale = 10000;

    // ---- partition flows
    void readPartitionMap();
    void chechBoxForScanForVolumesClicked();
    void ptListNextClicked();
    void ptListBackClicked();
    void showPTScanList();
    void ptScanListNextClicked();
    void ptScanListBackClicked();
    void volumeFromPTIsSelected();
    void volumeFromScanListIsSelected();
    void treeScanModeStdScanClicked();
    void treeScanModeAdvScanClicked();
    void treeScanModeBackClicked();
    void destroyVolumeAndBackToPartList();
    // While the lost-volume worker waits on a report: its lists become the delegate's.
    void takeVolumeScanLists();

    // ---- home
    // fromTree: the home button of the results (asks first).
    void gotoHome(bool fromTree);

    // ---- hover pictures
    void changeScreenImages(int screen);
    void resetScreenImages(int screen);
    void resetAllImages();

    // Whether the scan started last still runs.
    bool scanWorkerRunning() const;

    // Restored by the auto-recovery reader: the extensions of the interrupted scan's file
    // types (none when nothing was restored), and where its signature search stood.
    std::optional<std::vector<std::string>> autoRecSigExtArray;
    uint64_t autoRecBeginSize = 0;

    // The wizard's own state.
    Value selectedDrvOrVolDict; // a copy (null: none): the lists it came from get rebuilt
    SigNode::List sigSelArray;
    int32_t sigDataLoadCount = 0;
    int32_t displayDrvOrVolOrBoth = -1;
    RawSearchStep lastStep = RawSearchStep::Nothing;
    // Set when the target of a running tree scan was let go: its final report shows nothing.
    bool ignoreNextTreeComplete = false;

private:
    static bool startDefaultScanWorker(std::shared_ptr<Volume> volume, const ScanRequest& request,
                                       const std::filesystem::path& autoRecoveryFolder,
                                       std::unique_ptr<ScanController>& controller);
    static bool startDefaultVolumeScanWorker(std::shared_ptr<DMedia> drive,
                                             std::shared_ptr<DMedia::VolumeScanLists> lists);
    void chooseTask(int task);
    void connectControls();
    void layOutScreens();
    void setUpButtonImages();
    void setUpAccessPanel();
    void showTab(const char* identifier);
    void setText(const char* name, const QString& text);
    void setEnabled(const char* name, bool enabled);
    void setShown(const char* name, bool shown);
    bool checked(const char* name) const;
    void setChecked(const char* name, bool on);
    void deselect(const char* table);
    int selectedRow(const char* table) const;
    void setFileTypeButtons(bool partitionTask);
    void showTaskScreen(int32_t mode);
    void resetButtonImage(const char* button, const char* image);
    void setPictures(const char* background, const char* overlay, const char* backgroundImage,
                     const char* overlayImage);
    // The target built from a row's dictionary, after the old one is let go; false (told) when
    // none could be built.
    bool buildTarget(const Value& dict);
    bool takePartition(const char* table, const Value::Array& list, int32_t chosen);
    // Releases the selected Volume with any result tree it holds.
    void releaseVolume();
    // Back to the partition list the target was chosen from (the map's or the scan's), if any.
    void showChosenPartitionList();
    void completePartitionKeys(Value::Array& partitions, bool always) const;
    std::shared_ptr<SigNode::List> sigRootArray() const;
    void defaultLoadSigData();
    uint64_t targetSizeInBytes() const;
    std::string targetName() const;
    void startScan(const ScanRequest& request);

    Vemlo_Recovery_SoftwareAppDelegate& delegate_;
    MainWindow& window_;
    std::unique_ptr<ScanController> scan_;
    std::shared_ptr<DMedia::VolumeScanLists> volumeScanLists_;
    int loadsRunning_ = 0;
};
