// The partition screens: the partition-map list, the lost-volume scan and its found volumes,
// the tree-scan mode, and the way back after a tree scan that found no usable structures.
#include <QAbstractButton>
#include <QDateTime>
#include <QDialog>

#include "app/AlertPresenter.h"
#include "app/MainWindow.h"
#include "app/ProgressIndicator.h"
#include "app/ScanWizard.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "common/Globals.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "platform/Log.h"
#include "platform/Thread.h"

namespace {

// Runs the partition screens as click handlers that share state in the delegate: the partition
// rows, the found rows, the selected drive and a marker for the list a target came from. The
// selected dictionary becomes a DMedia, its partitions are read or searched for, their keys are
// completed from the disk, and the picked row is built into a target. The lost-volume scan runs on
// a detached worker that writes into a shared lists object, which is taken over before the found
// volumes are shown. The back handlers use the marker to pick the list to return to and let go of
// the drive or volume.
bool startsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can only match at index 0, so this tests the prefix
    // without looking through the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// The second callable holds the drive too, so an abort can still reach the worker's disk after the
// wizard has reset selectedDrive. A false result makes ptListNextClicked undo its preparations.
bool ScanWizard::startDefaultVolumeScanWorker(std::shared_ptr<DMedia> drive,
                                              std::shared_ptr<DMedia::VolumeScanLists> lists) {
    // The worker co-owns the disk and the lists: going back may drop them meanwhile.
    return threads::startDetached(
        "lost volumes", [drive, lists] { drive->initializeForVolumeThoroughScan(*lists); },
        [drive] { drive->setAbortVolumeScan(true); });
}

// With always false, values a partition already has are kept and only gaps are filled; with true,
// the disk's values replace them. The block size must come first because the byte size is computed
// from it: 2048 sectors of 512 bytes give 1048576.
void ScanWizard::completePartitionKeys(Value::Array& partitions, bool always) const {
    const Value disk = selectedDrvOrVolDict;
    const int32_t blockSize = disk[keys::kPreferredBlockSize].toInt32();
    for (Value& p : partitions) {
        if (always || !p.contains(keys::kPreferredBlockSize))
            p.set(keys::kPreferredBlockSize, Value(blockSize));
        if (always || !p.contains(keys::kSize)) {
            const uint64_t sectors = p[keys::kVolumeSizeInSectors].toUInt64();
            // A negative block size is raised to 0 before the unsigned cast; otherwise it would
            // turn into a huge factor.
            const auto bytesPerSector = static_cast<uint64_t>(std::max<int64_t>(0, p[keys::kPreferredBlockSize].toInt64()));
            p.set(keys::kSize, Value(static_cast<unsigned long long>(sectors * bytesPerSector)));
        }
        if (always || !p.contains(keys::kIOBundleResourceFile))
            p.set(keys::kIOBundleResourceFile, disk[keys::kIOBundleResourceFile]);
        if (always || !p.contains(keys::kBundlePath))
            p.set(keys::kBundlePath, disk[keys::kBundlePath]);
    }
}

// ---- the partition-map list

void ScanWizard::readPartitionMap() {
    const Value disk = selectedDrvOrVolDict;
    delegate_.selectedDrive = std::shared_ptr<DMedia>(DMedia::initWithDictionary(disk));
    // Cleared before the drive is tested, so a disk that yields no DMedia shows an empty list and
    // not the rows of the previous one.
    delegate_.partitionListDictArray.clear();
    if (delegate_.selectedDrive)
        delegate_.selectedDrive->initialize(delegate_.partitionListDictArray);
    completePartitionKeys(delegate_.partitionListDictArray, false);
    delegate_.fillCellArrayPTList();
    deselect("tableViewPTList");
    setChecked("buttonPTListCheckBoxScanForVolumes", false);
    setEnabled("buttonPTListNext", false);
}

void ScanWizard::chechBoxForScanForVolumesClicked() {
    // Either a ticked box or a selected row is enough. Row 0 counts as selected, hence the
    // comparison with >= 0.
    setEnabled("buttonPTListNext",
               checked("buttonPTListCheckBoxScanForVolumes") || selectedRow("tableViewPTList") >= 0);
}

void ScanWizard::ptListNextClicked() {
    if (!checked("buttonPTListCheckBoxScanForVolumes")) {
        if (selectedRow("tableViewPTList") >= 0)
            volumeFromPTIsSelected();
        return;
    }
    // Tested before any state changes, because the steps below empty the found lists and replace
    // the lists object of the previous scan.
    if (gScanRunning.load()) {
        logging::logf("a scan is running; the lost-volume scan was refused");
        return;
    }
    const Value disk = selectedDrvOrVolDict;
    // Made anew because takePartition resets selectedDrive, so the object from readPartitionMap
    // may be gone after a visit to a later screen.
    delegate_.selectedDrive = std::shared_ptr<DMedia>(DMedia::initWithDictionary(disk));
    if (!delegate_.selectedDrive)
        return;
    delegate_.markScanStart();
    setText("textFieldScanForVolumesStartTime",
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    delegate_.startElapsedTimeThreadScanForVolumes();
    delegate_.volumeScanFoundArray.clear();
    delegate_.partitionScanListDictArray.clear();
    delegate_.fillCellArrayPTList();
    // Raised before the worker is started, so there is no moment in which the worker runs while
    // another start is still allowed.
    gScanRunning.store(true);
    showTab("PT scan prog");
    if (auto* bar = window_.control<ProgressIndicator>("progressIndicatorScanForVolumes"))
        bar->setMinValue(0);
    // Each scan gets its own object, so a worker left over from an earlier scan keeps writing to
    // its own lists and not to these.
    volumeScanLists_ = std::make_shared<DMedia::VolumeScanLists>();
    if (startVolumeScanWorker(delegate_.selectedDrive, volumeScanLists_))
        return;
    // The worker did not start: drop the unused lists, lower the running flag, stop the clock and
    // return to the list, since no report will come to do it.
    volumeScanLists_.reset();
    gScanRunning.store(false);
    delegate_.setStopElapsedTimeThread(true);
    showTab("PT list");
}

void ScanWizard::takeVolumeScanLists() {
    // Only called while the scan's worker waits for its report to be shown (or has ended).
    if (!volumeScanLists_)
        return;
    // Assigned and not moved out, so the shared object keeps its contents and this can be called
    // more than once for the same scan.
    delegate_.volumeScanFoundArray = volumeScanLists_->rows;
    delegate_.partitionScanListDictArray = volumeScanLists_->result;
}

// The lists must be taken before the pointer is reset, because takeVolumeScanLists returns at once
// when it is empty. Found volumes then get the disk's block size, and their byte size is computed
// again from it, even where the scan had set these keys.
void ScanWizard::showPTScanList() {
    takeVolumeScanLists();
    volumeScanLists_.reset();
    if (QDialog* abort = window_.sheet("alertWindowForAbort"); abort && abort->isVisible())
        abort->hide();
    delegate_.setStopElapsedTimeThread(true);
    completePartitionKeys(delegate_.partitionScanListDictArray, true);
    delegate_.fillCellArrayPTList();
    setText("textFieldNumFoundVolumes", QString::number(delegate_.partitionScanListDictArray.size()));
    showTab("PT scan list");
    setEnabled("buttonPTScanListNext", false);
}

void ScanWizard::ptScanListNextClicked() {
    if (selectedRow("tableViewScanPTList") >= 0)
        volumeFromScanListIsSelected();
}

// ---- choosing a partition

// The partition of a row of one of the two lists as the target; false when none was built.
bool ScanWizard::takePartition(const char* table, const Value::Array& list, int32_t chosen) {
    // Covers both no selection (-1) and a row past the end of the list, so the index used below is
    // in range.
    const int row = selectedRow(table);
    if (row < 0 || static_cast<size_t>(row) >= list.size())
        return false;
    delegate_.isPTListOrPTScanListChosen = chosen;
    const bool built = buildTarget(list[static_cast<size_t>(row)]);
    // The drive is let go whether or not a target was built; from here on the screens work with
    // selectedVolume.
    delegate_.selectedDrive.reset();
    return built;
}

void ScanWizard::volumeFromPTIsSelected() {
    if (!takePartition("tableViewPTList", delegate_.partitionListDictArray, 0))
        return;
    // Read only after takePartition returned true. The reference points into selectedVolume and
    // must not be used once that volume is released.
    const std::string& content = delegate_.selectedVolume->volumeContent;
    if (startsWith(content, "Apple") || content == keys::kContentAPFSContainer || content == keys::kContentExFAT) {
        showTab("Tree scan mode");
    } else if (startsWith(content, "FAT")) {
        // FAT volumes skip the mode screen and get the same mode as the standard button, 0.
        delegate_.treeScanMode = 0;
        prepareForSignatureSearch();
    }
}

// Unlike the partition-map path, the volume's content is not looked at here: each found volume
// that could be built goes to the mode screen.
void ScanWizard::volumeFromScanListIsSelected() {
    if (takePartition("tableViewScanPTList", delegate_.partitionScanListDictArray, 1))
        showTab("Tree scan mode");
}

void ScanWizard::treeScanModeStdScanClicked() {
    // The mode is only stored here; rawSliderNextClicked reads it later when it builds the scan
    // request.
    delegate_.treeScanMode = 0;
    prepareForSignatureSearch();
}

void ScanWizard::treeScanModeAdvScanClicked() {
    delegate_.treeScanMode = 1;
    prepareForSignatureSearch();
}

// ---- the ways back

void ScanWizard::showChosenPartitionList() {
    // 1 stands for the found volumes and 0 for the partition map. With -1, neither list led to the
    // target and no tab is changed.
    switch (delegate_.isPTListOrPTScanListChosen) {
    case 1:
        setText("textFieldNumFoundVolumes", QString::number(delegate_.partitionScanListDictArray.size()));
        showTab("PT scan list");
        deselect("tableViewScanPTList");
        break;
    case 0:
        setChecked("buttonPTListCheckBoxScanForVolumes", false);
        showTab("PT list");
        deselect("tableViewPTList");
        break;
    default:
        break;
    }
}

void ScanWizard::treeScanModeBackClicked() {
    showChosenPartitionList();
    releaseVolume();
}

void ScanWizard::ptScanListBackClicked() {
    delegate_.selectedDrive.reset();
    delegate_.fillCellArrayPTList();
    setChecked("buttonPTListCheckBoxScanForVolumes", false);
    showTab("PT list");
    deselect("tableViewPTList");
    delegate_.isPTListOrPTScanListChosen = -1;
}

void ScanWizard::ptListBackClicked() {
    delegate_.selectedDrive.reset();
    delegate_.zeroTableViewDrivesList = true;
    delegate_.fillCellArray();
    setDriveListHeading();
    // Back at the drives, the marker must not name a list any more, or
    // destroyVolumeAndBackToPartList would later open a partition list for a target picked as a
    // whole drive.
    delegate_.isPTListOrPTScanListChosen = -1;
    gAutoRecoveryLaunch.store(false); // before the loader, which would otherwise keep the old list
    runSheetForDrivesLoading();
}

// The marker decides the screen before the volume is released. The ignore flag raised here stays
// up until startScan lowers it for the next scan.
void ScanWizard::destroyVolumeAndBackToPartList() {
    if (delegate_.isPTListOrPTScanListChosen == -1) {
        showTab("Drives List");
        setDriveListHeading();
        deselect("tableViewDrives");
    } else {
        showChosenPartitionList();
    }
    // The worker's "Tree Complete" follows; it must not show the tree of a target let go.
    ignoreNextTreeComplete = true;
    releaseVolume();
    gAutoRecoveryLaunch.store(false);
}
