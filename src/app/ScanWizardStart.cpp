// The signature choice, the raw range and the start of the scan worker, and the resume replay.
#include <QAbstractButton>
#include <QDateTime>
#include <QSlider>

#include <cstring>

#include "app/AlertPresenter.h"
#include "common/DiskTitle.h"
#include "app/ListTables.h"
#include "app/MainWindow.h"
#include "app/ProgressIndicator.h"
#include "app/ResultsScreen.h"
#include "app/ScanWizard.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "carving/CarvingDriverTable.h"
#include "common/Globals.h"
#include "common/Keys.h"
#include "core/ScanController.h"
#include "core/Volume.h"
#include "platform/Log.h"
#include "results/ResultTexts.h"

namespace {

// Turns a confirmed signature choice, or a restored session, into a running scan.
// sigSelNextClicked resets the range, collects the signatures and decides the raw-search mode,
// then either stops at the range tab or goes straight to rawSliderNextClicked. The resume replay
// enters the same method with its own sender. That method checks the range, request and device,
// prepares the progress screen and passes the request to startScan, which launches the worker.
// gScanRunning is raised early on this path, so each exit without a scan has to lower it again.
float sliderPercent(const QSlider* slider) {
    // A slider at kSliderScale gives 100 and one at half of it gives 50. A missing slider counts
    // as 0.
    return slider ? static_cast<float>(slider->value()) * 100.0f / ScanWizard::kSliderScale : 0.0f;
}

} // namespace

// The controller belongs to the caller and is replaced through the reference, so it outlives this
// call while the worker runs. A controller that has not finished is left untouched and the result
// is false, which startScan treats as a failed start.
bool ScanWizard::startDefaultScanWorker(std::shared_ptr<Volume> volume, const ScanRequest& request,
                                        const std::filesystem::path& autoRecoveryFolder,
                                        std::unique_ptr<ScanController>& controller) {
    // A finished controller is dropped; its worker has returned.
    if (controller && !controller->finished())
        return false;
    controller = std::make_unique<ScanController>();
    ScanEnvironment environment;
    environment.drivers = carvingDriverTable();
    environment.autoRecoveryFolder = autoRecoveryFolder;
    return controller->start(std::move(volume), request, std::move(environment));
}

// Before the first scan scan_ is empty, which counts as not running.
bool ScanWizard::scanWorkerRunning() const {
    return scan_ && !scan_->finished();
}

// ---- confirming the signature choice

void ScanWizard::sigSelNextClicked() {
    // The sliders go back to the full range each time, so the paths that skip the range tab scan
    // from 0 to 100 percent and not a range left from an earlier visit.
    if (auto* start = window_.control<QSlider>("sliderStart"))
        start->setValue(0);
    if (auto* end = window_.control<QSlider>("sliderEnd"))
        end->setValue(kSliderScale);
    // Reset first, so an early return below leaves Nothing here and not the step of the previous
    // click.
    lastStep = RawSearchStep::Nothing;
    std::shared_ptr<Volume> volume = delegate_.selectedVolume;
    if (!volume)
        return;
    auto roots = sigRootArray();
    // A missing signature tree and an empty one are treated alike. When no mode fits, the method
    // returns before the signature choice or the stored mode is changed.
    const auto decision = decideRawSearchMode(volume->volumeScanType, delegate_.scanMode,
                                              volume->supportsFileSystemRecovery != 0, !roots || roots->empty());
    if (!decision)
        return;
    sigSelArray = collectSigSelArray();
    delegate_.rawSearchMode = decision->rawSearchMode;
    lastStep = decision->step;
    switch (decision->step) {
    case RawSearchStep::Start:
        rawSliderNextClicked(Sender::Delegate);
        break;
    case RawSearchStep::RangeStep:
        setRangeTexts();
        // The range tab appears only when the box is ticked; otherwise the scan starts at once
        // with the full range set above.
        if (checked("rawSearchCheckBox"))
            showTab("Raw slider");
        else
            rawSliderNextClicked(Sender::Delegate);
        break;
    case RawSearchStep::TextsThenStart:
        setRangeTexts();
        rawSliderNextClicked(Sender::Delegate);
        break;
    case RawSearchStep::Nothing:
        break;
    }
}

void ScanWizard::skipButtonSigTabClicked() {
    // Skipping means going on with an empty signature tree, so the normal path runs and the mode
    // decision sees that there are no signatures.
    delegate_.listTables().setSigRootArray(std::make_shared<SigNode::List>());
    sigSelNextClicked();
}

// ---- the range

uint64_t ScanWizard::targetSizeInBytes() const {
    std::shared_ptr<Volume> volume = delegate_.selectedVolume;
    // A sector size of 0 or less would make the unsigned product meaningless, so the size is
    // reported as 0. Otherwise 1000 sectors of 512 bytes give 512000.
    if (!volume || volume->u32BytesInSector() <= 0)
        return 0;
    return volume->sizeInSect() * static_cast<uint64_t>(volume->u32BytesInSector());
}

void ScanWizard::setTextFieldRawSizeDrvVol() {
    setText("textFieldSizeOfRawScanDrvVol", QString::fromStdString(sizeTextOfBytes(targetSizeInBytes())));
}

void ScanWizard::setRangeTexts() {
    setTextFieldRawSizeDrvVol();
    rawSliderChanged(true);
    rawSliderChanged(false);
}

void ScanWizard::rawSliderChanged(bool startSlider) {
    const auto* slider = window_.control<QSlider>(startSlider ? "sliderStart" : "sliderEnd");
    if (!slider)
        return;
    const float value = sliderPercent(slider);
    // At 25 percent of a target of 1000000 bytes this gives 250000. The position serves the label
    // only; the scan gets the percentages themselves, so rounding in the float product does not
    // move its range.
    const auto position = static_cast<uint64_t>(static_cast<float>(targetSizeInBytes()) * value / 100.0f);
    const QString text = QStringLiteral("%1% %2")
                             .arg(static_cast<int>(value))
                             .arg(QString::fromStdString(sizeTextOfBytes(position)));
    setText(startSlider ? "textFieldStartSliderStatus" : "textFieldEndSliderStatus", text);
}

void ScanWizard::rawSliderBackToSigSelClicked() {
    // The collected choice is dropped here and gathered again by sigSelNextClicked, so going back
    // cannot carry old signatures into the next scan.
    sigSelArray.clear();
    deselectAllSig();
    setChecked("rawSearchCheckBox", false);
    showTab("Signatures");
}

// ---- the start

std::string ScanWizard::targetName() const {
    std::shared_ptr<Volume> volume = delegate_.selectedVolume;
    if (volume && !volume->volumeName.empty())
        return volume->volumeName;
    const Value dict = selectedDrvOrVolDict;
    // Only the presence of the key matters here, not its value.
    if (dict.contains(keys::kWhetherDiskDict))
        return diskTitle(dict);
    // Neither a name nor a disk: the device is the best name there is.
    return volume ? volume->path() : std::string();
}

void ScanWizard::rawSliderNextClicked(Sender sender) {
    // One scan at a time: a start while one runs (or its worker is still ending) is refused.
    if (gScanRunning.load() || scanWorkerRunning()) {
        logging::logf("a scan is running; another start was refused");
        return;
    }
    // Raised before the checks below, so another start is refused even while one of their alerts
    // is on screen.
    gScanRunning.store(true);
    const bool resume = sender == Sender::Resume;
    const float start = sliderPercent(window_.control<QSlider>("sliderStart"));
    const float end = sliderPercent(window_.control<QSlider>("sliderEnd"));
    if (!resume) {
        // Equal positions are refused as well: 40 and 40 would leave nothing to scan. A resumed
        // scan skips this check because its range does not come from the sliders.
        if (!(start < end)) {
            delegate_.alertPresenter().runModal(
                {"! Can not continue",
                 "The start position should be less than end position. Please set them accordingly.", "OK",
                 std::nullopt, std::nullopt});
            gScanRunning.store(false);
            return;
        }
        const std::string name = targetName();
        // The modes come in pairs that share a text. Any other mode leaves the earlier status in
        // place, as does a resume, which shows the status the delegate already holds.
        switch (delegate_.scanMode) {
        case 0:
        case 1:
            delegate_.mainScanStatus = "Searching for deleted files from " + name;
            break;
        case 2:
        case 3:
            delegate_.mainScanStatus = "Searching for music, video and photos from " + name;
            break;
        case 4:
        case 5:
            delegate_.mainScanStatus = "Creating tree from " + name;
            break;
        default:
            break;
        }
    }
    std::shared_ptr<Volume> volume = delegate_.selectedVolume;
    // Only a resume passes a begin size; a new start passes none. The result is empty when the
    // modes fit no kind of scan.
    const auto request = ScanRequest::forRawSearchMode(
        delegate_.rawSearchMode, delegate_.scanMode, delegate_.treeScanMode, sigSelArray,
        resume ? std::optional<uint64_t>(autoRecBeginSize) : std::nullopt);
    if (!volume || !request) {
        // Only a damaged restore gets here: nothing can start, so nothing may look as if it ran.
        logging::logf("no scan fits raw-search mode %d; nothing was started", delegate_.rawSearchMode);
        gScanRunning.store(false);
        gAutoRecoveryLaunch.store(false);
        showTab("Main Screen");
        return;
    }
    // The device is probed before the progress screen is touched. Zero means it can be used;
    // anything else is an error number, which driveGone sorts into a vanished disk or another
    // failure.
    if (const int error = scanTargetError(volume->path())) {
        // The disk went away (or never opens): nothing may look as if it was scanned.
        if (driveGone(error)) {
            gScanRunning.store(false);
            gAutoRecoveryLaunch.store(false);
            driveDisconnected(targetName(), volume->path());
            return;
        }
        logging::logf("%s: %s; no scan was started", volume->path().c_str(), std::strerror(error));
        AlertRequest alert;
        alert.title = "!Error";
        alert.messageFormat = "Drive cannot open or not found, error: %@";
        alert.defaultButton = "OK";
        // The error number takes the place of %@ in the message.
        alert.arguments = {Value(error)};
        delegate_.runAlertPanel(alert);
        gScanRunning.store(false);
        gAutoRecoveryLaunch.store(false);
        return;
    }
    setText("textFieldStatus", QString::fromStdString(delegate_.mainScanStatus));
    setText("findTextFieldSelectedIndex", QStringLiteral(" "));
    delegate_.markScanStart();
    setText("textFieldScanStartTime", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    delegate_.startElapsedTimeThread();
    // A resume must leave the volume's range alone: the sliders say nothing about the interrupted
    // scan, and its begin size travels in the request.
    if (!resume)
        volume->setRawSearchStart(start, end);
    // A request may carry no signature list at all, which is passed on as a count of 0.
    delegate_.resultsScreen().scanStarted(volume, request->signatures ? request->signatures->size() : 0,
                                          fileTypeCount());
    showTab("Progress");
    if (auto* bar = window_.control<ProgressIndicator>("progress"))
        bar->setMinValue(0);
    // Until the first report the figures read as nothing done yet.
    setText("textFieldScanTimeElapsed", QString::fromStdString(Vemlo_Recovery_SoftwareAppDelegate::getTimeFormStringForInterval(0)));
    for (const char* figure : {"textFieldEntries", "textFieldFolders", "textFieldFiles"})
        setText(figure, QStringLiteral("0"));
    setText("textFieldData", QString::fromStdString(sizeTextOfBytes(0)));
    if (auto* spinner = window_.control<ProgressIndicator>("scanningProgressIndicator")) {
        spinner->setIndeterminate(true);
        spinner->startAnimation();
    }
    startScan(*request);
}

void ScanWizard::startScan(const ScanRequest& request) {
    // Lowers the flag that destroyVolumeAndBackToPartList raised, or the tree of this new scan
    // would be ignored too.
    ignoreNextTreeComplete = false;
    if (delegate_.selectedVolume)
        delegate_.chooseAutoRecoveryFolder(delegate_.selectedVolume->path());
    if (startScanWorker(delegate_.selectedVolume, request))
        return;
    // Undoes what rawSliderNextClicked set up: without this the flag would block later starts and
    // the clock would go on counting for a scan that does not exist.
    gScanRunning.store(false);
    delegate_.setStopElapsedTimeThread(true);
    delegate_.alertPresenter().runModal({"! Can not continue",
                                         "The scan could not be started. Please close other programs and try again.",
                                         "OK", std::nullopt, std::nullopt});
    showTab("Signatures");
}

// ---- the resume replay

void ScanWizard::scanAutoRecovery() {
    const int32_t mode = delegate_.scanMode;
    // The modes run from 0 to 5. The volume is tested here as well because the media filter below
    // is set on it directly.
    if (!delegate_.selectedVolume || mode < 0 || mode > 5) {
        // Nothing (usable) was restored: no target to scan, so no scan starts and home stays.
        gAutoRecoveryLaunch.store(false);
        gScanRunning.store(false);
        autoRecSigExtArray.reset();
        releaseVolume();
        showTab("Main Screen");
        return;
    }
    // The modes are split in pairs: 0 and 1 go to files, 2 and 3 to photos, 4 and 5 to partitions
    // and drives.
    if (mode <= 1)
        recoverFiles();
    else if (mode <= 3)
        recoverPhotos();
    else
        recoverPartitionAndDrives();
    // The media filter is not among the archived fields: a resumed photo scan needs it again.
    if (mode == 2 || mode == 3)
        delegate_.selectedVolume->setFilterTreeForMedia(1);
    loadSigData();
    // The saved extensions are turned back into the signature choice that sigSelNextClicked would
    // otherwise collect from the screen. If none were saved, an empty list is used.
    sigSelArray = signaturesWithExtensions(autoRecSigExtArray.value_or(std::vector<std::string>{}));
    // Used up once, so a later replay cannot pick up the extensions of this one.
    autoRecSigExtArray.reset();
    // The Resume sender makes the start skip the slider check, keep the restored status text and
    // continue from autoRecBeginSize.
    rawSliderNextClicked(Sender::Resume);
}
