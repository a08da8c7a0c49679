// The operations that workers ask of the interface, and the timer threads that feed it.
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTableView>

#include "app/AlertPresenter.h"
#include "app/AppDelegateShared.h"
#include "app/ControlText.h"
#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/MainWindow.h"
#include "app/ProgressIndicator.h"
#include "app/ScanWizard.h"
#include "app/SizeText.h"
#include "common/Globals.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "platform/Bundle.h"

using namespace delegatethreads;
using namespace std::chrono_literals;

namespace {

// Shared by the volume or drive timer and the elapsed-time threads, so both refresh at the same
// pace.
constexpr auto kTimerPeriod = 1s;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Interface images by name, from the bundle's resources.
QIcon imageNamed(const std::string& name) {
    return images::icon(qs(name));
}

} // namespace

void Vemlo_Recovery_SoftwareAppDelegate::setText(const char* name, const std::string& text) {
    setControlText(window_->control(name), qs(text));
}

// The result can be null when no indicator goes by that name. updateProgress uses it unchecked, so
// the names it passes must exist in the window.
ProgressIndicator* Vemlo_Recovery_SoftwareAppDelegate::indicator(const char* name) const {
    return window_->control<ProgressIndicator>(name);
}

// ---- progress displays

void Vemlo_Recovery_SoftwareAppDelegate::updateProgress(const Value& u) {
    using namespace keys;
    setText("timeRemainingTextFieldForTree", u[kTimeRemaining].toString());
    // Percentage and size are rewritten on each update, and one without their keys clears them;
    // the counts further down keep their last text instead.
    setText("textFieldPercentDone",
            u.contains(kPercentDone) ? "Overall Progress: " + u[kPercentDone].toString() + "%" : "");
    if (u.contains(kSizeDone) && u.contains(kTotalSize))
        setText("textFieldSizeDone", "Completed: " + sizeText(u[kSizeDone].toUInt64()) + " / " +
                                         sizeText(u[kTotalSize].toUInt64()));
    else
        setText("textFieldSizeDone", " ");
    ProgressIndicator* bar = indicator("progress");
    if (u.contains(kProgressType)) {
        // 0 makes the bar indeterminate and 1 determinate; another value leaves its mode as it
        // was.
        const int64_t type = u[kProgressType].toInt64();
        if (type == 0 || type == 1)
            bar->setIndeterminate(type == 0);
    }
    if (u.contains(kStartAnimation))
        bar->startAnimation();
    if (u.contains(kStopAnimation))
        bar->stopAnimation();
    if (u.contains(kProgressStatus)) {
        const std::string status = u[kProgressStatus].toString();
        // With mainScanStatus "Scanning" and status "Reading" the field shows "Scanning -
        // Reading"; the status "default" brings back plain "Scanning".
        setText("textFieldStatus", status == "default" ? mainScanStatus : mainScanStatus + " - " + status);
    }
    if (u.contains(kEntriesFound))
        setText("textFieldEntries", u[kEntriesFound].toString());
    if (u.contains(kFolders))
        setText("textFieldFolders", u[kFolders].toString());
    if (u.contains(kFiles))
        setText("textFieldFiles", u[kFiles].toString());
    if (u.contains(kData))
        setText("textFieldData", sizeText(u[kData].toUInt64()));
    if (u.contains(kBarIncrement))
        bar->incrementBy(static_cast<double>(static_cast<float>(u[kBarIncrement].toUInt64())));
    if (u.contains(kBarMinValue))
        bar->setMinValue(static_cast<double>(u[kBarMinValue].toUInt64()));
    if (u.contains(kBarMaxValue))
        bar->setMaxValue(static_cast<double>(u[kBarMaxValue].toUInt64()));
    // Applied after the increment and the new range, so an absolute value in the same update has
    // the last word.
    if (u.contains(kBarDoubleValue))
        bar->setDoubleValue(static_cast<double>(u[kBarDoubleValue].toUInt64()));
    if (u.contains(kTreeComplete)) {
        indicator("scanningProgressIndicator")->stopAnimation();
        // The order matters: treeComplete still runs with gScanRunning set, which keeps
        // sessionCanOpenNow refusing, and showTree runs once the flag is down.
        services_.treeComplete();
        gScanRunning.store(false);
        services_.showTree();
    }
}

void Vemlo_Recovery_SoftwareAppDelegate::updateVolumeScanProgress(const Value& p) {
    using namespace keys;
    ProgressIndicator* validity = indicator("progressIndicatorScanForVolumesValidityScan");
    if (p.contains(kStartAnimation))
        validity->startAnimation();
    if (p.contains(kStopAnimation))
        validity->stopAnimation();
    // The label depends on whether the key is present, not on its value; an update without it
    // blanks the label.
    setText("pleaseWaitForValidatingVolumeTextField",
            p.contains(kProgressStatus) ? "Time Remaining (Sub Task):" : "");
    setText("textFieldETAValidityScan", p[kTimeRemainingForSubTask].toString());
    if (p.contains(kVolumesFound)) {
        // The rows are refilled before the table is reset, so the view rereads the new list, and
        // scrolling comes last because it needs the new row count to bring the latest volume into
        // view.
        services_.fillCellArrayPTList();
        if (auto* table = window_->control<QTableView>("tableViewScanForVolumes")) {
            table->reset();
            table->scrollToBottom();
        }
    }
    ProgressIndicator* bar = indicator("progressIndicatorScanForVolumes");
    if (p.contains(kBarIncrement))
        bar->incrementBy(p[kBarIncrement].toInt32());
    // Chunk counts of a large disk exceed 32 bits' signed range.
    if (p.contains(kBarMinValue))
        bar->setMinValue(p[kBarMinValue].toDouble());
    if (p.contains(kBarMaxValue))
        bar->setMaxValue(p[kBarMaxValue].toDouble());
    if (p.contains(kBarDoubleValue))
        bar->setDoubleValue(p[kBarDoubleValue].toDouble());
    if (p.contains(kTimeRemaining))
        setText("textFieldETAScanForVolumes", p[kTimeRemaining].toString());
    if (p.contains(kScanComplete)) {
        // Lowered before the list appears, so whatever the list screen starts or checks no longer
        // sees a running scan.
        gScanRunning.store(false);
        services_.showPTScanList();
    }
}

// ---- alerts

void Vemlo_Recovery_SoftwareAppDelegate::runAlertPanel(const AlertRequest& alert) {
    // An argument list of five elements (four values after the marker) shows nothing.
    if (alert.arguments.size() > 3)
        return;
    // The button chosen is not kept here; callers that need the answer use showAlertPanelWithData.
    alerts_->runModal({alert.title, alert.message(), alert.defaultButton, alert.alternateButton,
                       alert.otherButton, alert.escapeButton});
}

int32_t Vemlo_Recovery_SoftwareAppDelegate::showAlertPanelWithData(const Value& r) {
    // An absent key becomes nullopt and not an empty string, which keeps "no such button" apart
    // from a button with an empty title.
    auto optionalText = [&](const char* key) -> std::optional<std::string> {
        if (!r.contains(key))
            return std::nullopt;
        return r[key].toString();
    };
    const AlertButton escape = r.contains(keys::kAlertEscapeButton)
                                   ? alertButtonOf(r[keys::kAlertEscapeButton].toInt64())
                                   : AlertButton::Default;
    // The answer is both returned and stored in alertResultValue, where it stays until the next
    // alert of this kind overwrites it.
    alertResultValue =
        alerts_->runModal({r[keys::kAlertTitle].toString(), r[keys::kAlertBody].toString(),
                           r[keys::kAlertDefaultButton].toString(), optionalText(keys::kAlertAlternateButton),
                           optionalText(keys::kAlertOtherButton), escape});
    return alertResultValue;
}

// ---- interface requests

void Vemlo_Recovery_SoftwareAppDelegate::updateButton(const Value& r) {
    // An unknown button name is ignored. Each key below is optional, so a request changes just the
    // properties it carries.
    auto* button = window_->control<QAbstractButton>(qs(r[keys::kButton].toString()));
    if (!button)
        return;
    if (r.contains(keys::kSetEnabled))
        button->setEnabled(r[keys::kSetEnabled].toBool());
    if (r.contains(keys::kSetHidden))
        button->setHidden(r[keys::kSetHidden].toBool());
    if (r.contains(keys::kSetTitle))
        button->setText(qs(r[keys::kSetTitle].toString()));
    if (r.contains(keys::kSetImage))
        button->setIcon(imageNamed(r[keys::kSetImage].toString()));
    // Alternate images and reset exist on HoverButton alone; for another kind of button the cast
    // gives null and both keys are skipped.
    auto* hover = qobject_cast<HoverButton*>(button);
    if (hover && r.contains(keys::kSetAlternateImagesState))
        hover->setAlternateImagesState(r[keys::kSetAlternateImagesState].toBool());
    if (hover && r.contains(keys::kResetButton))
        hover->resetButton();
}

void Vemlo_Recovery_SoftwareAppDelegate::updateTextField(const Value& r) {
    // Presence is tested, not content, so an empty string still goes through and clears the field.
    if (!r.contains(keys::kTextField) || !r.contains(keys::kTextFieldString))
        return;
    setControlText(window_->control(qs(r[keys::kTextField].toString())),
                   qs(r[keys::kTextFieldString].toString()));
}

void Vemlo_Recovery_SoftwareAppDelegate::beginSheetWindow(const Value& r) {
    QDialog* sheet = window_->sheet(qs(r[keys::kSheetWindow].toString()));
    if (!sheet)
        return;
    // Qt applies a modality change only when the window is next shown, so this has to precede
    // show(). show() does not wait for the sheet to close, so the caller carries on while it is
    // up.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void Vemlo_Recovery_SoftwareAppDelegate::beginSheetWindowWithContextInfoAndOthers(const Value& r) {
    QDialog* sheet = window_->sheet(qs(r[keys::kSheetWindow].toString()));
    if (!sheet)
        return;
    // Connected before the sheet appears, so an early close is not missed. The single-shot
    // connection removes itself once fired; without it, each reopening would add another handler
    // and one close would call sheetDidEnd several times.
    connect(
        sheet, &QDialog::finished, this,
        [this](int code) { services_.sheetDidEnd(code, ScanWizard::kLoadingEnded); },
        Qt::SingleShotConnection);
    beginSheetWindow(r);
}

void Vemlo_Recovery_SoftwareAppDelegate::endSheetWindow(const Value& r) {
    QDialog* sheet = window_->sheet(qs(r[keys::kSheetWindow].toString()));
    // done(0) hides the sheet and emits finished with code 0, which is what reaches sheetDidEnd
    // for a sheet begun with context info.
    if (sheet)
        sheet->done(0);
}

void Vemlo_Recovery_SoftwareAppDelegate::updateProgressIndicator(const Value& r) {
    auto* bar = window_->control<ProgressIndicator>(qs(r[keys::kProgressIndicator].toString()));
    if (!bar)
        return;
    if (r.contains(keys::kSetIndeterminate))
        bar->setIndeterminate(r[keys::kSetIndeterminate].toBool());
    // True starts the animation and false stops it; without the key it stays as it is.
    if (r.contains(keys::kAnimation)) {
        if (r[keys::kAnimation].toBool())
            bar->startAnimation();
        else
            bar->stopAnimation();
    }
    if (r.contains(keys::kMinValue))
        bar->setMinValue(r[keys::kMinValue].toDouble());
    if (r.contains(keys::kMaxValue))
        bar->setMaxValue(r[keys::kMaxValue].toDouble());
    if (r.contains(keys::kDoubleValue))
        bar->setDoubleValue(r[keys::kDoubleValue].toDouble());
    // Runs after the absolute value, the reverse of updateProgress: a request with value 10 and
    // increment 5 ends at 15, given a range that allows it.
    if (r.contains(keys::kIncrementBy))
        bar->incrementBy(r[keys::kIncrementBy].toDouble());
}

void Vemlo_Recovery_SoftwareAppDelegate::selectTabViewItemWithIdentifier(const std::string& identifier) {
    window_->selectTabViewItemWithIdentifier(qs(identifier));
}

// ---- operations that belong to other screens

void Vemlo_Recovery_SoftwareAppDelegate::previewClose() {
    services_.previewClose();
}

// With the default from setUpSessions this returns before the auto-recovery pair is written: the
// volume's pause flag is raised to 1 and a background thread lowers it when done.
void Vemlo_Recovery_SoftwareAppDelegate::rawScanStarted(Volume* volume) {
    services_.rawScanStarted(volume);
}

// The default from setUpSessions deletes the auto-recovery pair, along with the one a resumed scan
// began from if that lay in another folder.
void Vemlo_Recovery_SoftwareAppDelegate::rawScanCompleted() {
    services_.rawScanCompleted();
}

void Vemlo_Recovery_SoftwareAppDelegate::destroyVolumeAndBackToPartList() {
    services_.destroyVolumeAndBackToPartList();
}

// ---- timers

bool Vemlo_Recovery_SoftwareAppDelegate::timerValid() const {
    return shared_->timerValid.load();
}

int Vemlo_Recovery_SoftwareAppDelegate::runningThreadCount() const {
    return shared_->runningThreads.load();
}

void Vemlo_Recovery_SoftwareAppDelegate::setUpTimer() {
    startTimerThread(true);
}

void Vemlo_Recovery_SoftwareAppDelegate::setUpTimerForDMedia() {
    startTimerThread(false);
}

// Lowers the flag without waiting for the thread, which ends when it next checks its condition, so
// a tick already under way may still finish.
void Vemlo_Recovery_SoftwareAppDelegate::invalidateTimer() {
    shared_->timerValid.store(false);
}

void Vemlo_Recovery_SoftwareAppDelegate::startTimerThread(bool forVolume) {
    auto s = shared_;
    // Raising the flag would also revive an older ticker that has not yet noticed invalidateTimer;
    // the generation below is what ends it. If the old one holds 7 and this start makes the
    // counter 8, its comparison fails.
    s->timerValid.store(true);
    // A newer timer replaces an older one still asleep, so reports never come twice a second.
    const uint64_t generation = ++s->timerGeneration;
    startTicker(
        s, forVolume ? "volume timer" : "drive timer", kTimerPeriod,
        [s, generation] { return s->timerValid.load() && s->timerGeneration.load() == generation; },
        [s, forVolume] {
            // Waits for the main thread, so ticks do not pile up behind a busy window. The thread
            // holds the shared state and not the delegate, which it reaches only through onMain.
            onMain(s, true, [forVolume](Delegate& d) {
                // Held here, so the tick survives the wizard dropping its target meanwhile.
                std::shared_ptr<DMedia> target =
                    forVolume ? std::shared_ptr<DMedia>(d.selectedVolume) : d.selectedDrive;
                // With nothing selected the tick does nothing, but the ticker keeps going and
                // picks up a target chosen later.
                if (target)
                    target->myTimerFireMethod();
            });
        });
}

// Call this before starting an elapsed-time thread, or the figure counts from the previous mark.
// The date comes from the system clock, while the ticks come from the shared clock that the thread
// later subtracts them from, so the two values are not interchangeable.
void Vemlo_Recovery_SoftwareAppDelegate::markScanStart() {
    scanStartDate = std::chrono::system_clock::now();
    shared_->scanStartTicks.store(shared_->clock->now().count());
}

// True ends the running thread at its next check; false does not start one, which is left to the
// start methods.
void Vemlo_Recovery_SoftwareAppDelegate::setStopElapsedTimeThread(bool stop) {
    shared_->stopElapsedTimeThread.store(stop);
}

void Vemlo_Recovery_SoftwareAppDelegate::startElapsedTimeThread() {
    startElapsedTimeThreadFor("textFieldScanTimeElapsed");
}

void Vemlo_Recovery_SoftwareAppDelegate::startElapsedTimeThreadScanForVolumes() {
    startElapsedTimeThreadFor("textFieldScanForVolumesTimeElapsed");
}

void Vemlo_Recovery_SoftwareAppDelegate::startElapsedTimeThreadSavingData(std::function<void()> onTick) {
    startElapsedTimeThreadFor("textFieldSavingTimeElapsed", std::move(onTick));
}

// The thread keeps the textField pointer itself, not a copy of the text, so it must outlive the
// thread; the callers here pass string literals.
void Vemlo_Recovery_SoftwareAppDelegate::startElapsedTimeThreadFor(const char* textField,
                                                                   std::function<void()> alsoOnTick) {
    auto s = shared_;
    // Cleared before the ticker starts, since a flag left over from the last stop would end it at
    // its first check.
    s->stopElapsedTimeThread.store(false);
    // The scan, volume search and saving displays share this counter and the stop flag, so
    // starting one ends whichever ran before.
    const uint64_t generation = ++s->elapsedGeneration;
    startTicker(
        s, "elapsed time", kTimerPeriod,
        [s, generation] {
            return !s->stopElapsedTimeThread.load() && s->elapsedGeneration.load() == generation;
        },
        [s, textField, alsoOnTick] {
            // The start is reread on each tick, so a new markScanStart restarts the figure of a
            // running thread. If the clock counted milliseconds, a start of 5000 and a present of
            // 65000 would give 60 seconds.
            const Clock::Duration elapsed = s->clock->now() - Clock::Duration(s->scanStartTicks.load());
            const std::string text =
                getTimeFormStringForInterval(std::chrono::duration<double>(elapsed).count());
            Value request = Value::dictionary();
            request.set(keys::kTextField, textField);
            request.set(keys::kTextFieldString, text);
            onMain(s, true, [request](Delegate& d) { d.updateTextField(request); });
            // Runs on the ticker thread after the field has been updated, so a callback that
            // touches widgets has to go through onMain itself.
            if (alsoOnTick)
                alsoOnTick();
        });
}

std::string Vemlo_Recovery_SoftwareAppDelegate::getTimeFormStringForInterval(double seconds) {
    return DMedia::getTimeFormStringForInterval(seconds);
}
