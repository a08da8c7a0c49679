// The wizard's screens: home, task and mode screens, the drive list and its checks, the
// signature screen's entry and the ways back.
#include "app/ScanWizard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSlider>
#include <QUrl>
#include <QTableView>

#include <cerrno>
#include <cstring>

#include "app/AlertPresenter.h"
#include "app/ClearingSearchField.h"
#include "app/ControlText.h"
#include "app/DeviceAccessAdvice.h"
#include "app/DriveCellText.h"
#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/ListTables.h"
#include "app/MainWindow.h"
#include "app/ProgressIndicator.h"
#include "app/ResultsScreen.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "common/Globals.h"
#include "common/Keys.h"
#include "core/ScanController.h"
#include "core/Volume.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "results/ui/DriveTableModel.h"
#include "device/DeviceIO.h"
#include "results/ui/SignatureOutlineModel.h"
#include "signatures/SignatureFile.h"

namespace {

// One row per task. The row index is the task number and also scan mode / 2, so modes 0 and 1 use
// row 0, 2 and 3 row 1, 4 and 5 row 2; reordering the rows means changing chooseTask's callers and
// showTaskScreen too.
struct TaskScreen {
    // Tab identifier handed to showTab, so it must match the window's tab exactly.
    const char* identifier;
    // This and the overlay are names of picture labels in the window; the picture field is the
    // name of an image that goes into the overlay label.
    const char* background;
    const char* overlay;
    const char* picture;
    const char* taskButton;
    const char* taskButtonImage;
};

// Files, photos, partitions.
const TaskScreen kTasks[3] = {
    {"Recover Files", "imageViewRecoverFiles", "imageViewRecoverFilesImposed", "Recover_File_hover",
     "buttonRecoverFiles", "rf-normal"},
    {"Recover Photos", "imageViewRecoverPhotos", "imageViewRecoverPhotosImposed", "Recover_Photos_hover",
     "buttonRecoverPhotos", "rp-normal"},
    {"Recover Partitions", "imageViewRecoverPartitions", "imageViewRecoverPartitionsImposed",
     "Recover_Partition_Drives_hover", "buttonRecoverPartitionAndDrives", "rpd-normal"},
};

// The array index is the scan mode itself, so the six rows must stay in mode order and in step
// with the limit in validScanMode.
struct ModeButton {
    const char* name;
    const char* normalImage;
};

const ModeButton kModes[6] = {
    {"buttonRecoverFilesFast", "ffr-normal"},
    {"buttonRecoverFilesAdvanced", "afr-normal"},
    {"buttonRecoverPhotosFast", "fpr-normal"},
    {"buttonRecoverPhotosAdvanced", "apr-normal"},
    {"buttonRecoverPartitionAndDrivesFast", "pr-normal"},
    {"buttonRecoverPartitionAndDrivesAdvanced", "frr-normal"},
};

// The hover pictures: per screen its two picture views and its buttons.
struct HoverEntry {
    const char* button;
    // Must contain "-normal": setUpButtonImages makes the hover picture's name from it by swapping
    // that part for "-hover".
    const char* normalImage;
    const char* picture;
};
struct HoverScreen {
    const char* background;
    const char* overlay;
    // Three per screen is a fixed number: connectControls loops over exactly three and counts its
    // button identifiers in threes.
    HoverEntry buttons[3];
};
// The index is the screen number given to changeScreenImages and resetScreenImages: 0 is the main
// screen, 1 to 3 are the task screens in the order of kTasks.
const HoverScreen kHoverScreens[4] = {
    {"imageViewMainScreen",
     "imageViewMainScreenImposed",
     {{"buttonRecoverFiles", "rf-normal", "Recover_File_hover"},
      {"buttonRecoverPhotos", "rp-normal", "Recover_Photos_hover"},
      {"buttonRecoverPartitionAndDrives", "rpd-normal", "Recover_Partition_Drives_hover"}}},
    {"imageViewRecoverFiles",
     "imageViewRecoverFilesImposed",
     {{"buttonRecoverFilesFast", "ffr-normal", "Fast_File_Recovery_hover"},
      {"buttonRecoverFilesAdvanced", "afr-normal", "Advanced_File_Recovery_hover"},
      {"buttonBackToMainScreenFromFileRecoveryTab", "home-normal", "Recover_File_hover"}}},
    {"imageViewRecoverPhotos",
     "imageViewRecoverPhotosImposed",
     {{"buttonRecoverPhotosFast", "fpr-normal", "Fast_Photo_Recovery_hover"},
      {"buttonRecoverPhotosAdvanced", "apr-normal", "Advanced_Photo_Recovery_hover"},
      {"buttonBackToMainScreenFromPhotoRecoveryTab", "home-normal", "Recover_Photos_hover"}}},
    {"imageViewRecoverPartitions",
     "imageViewRecoverPartitionsImposed",
     {{"buttonRecoverPartitionAndDrivesFast", "pr-normal", "Partition_Recovery_hover"},
      {"buttonRecoverPartitionAndDrivesAdvanced", "frr-normal", "Formatted_Reformatted_Recovery_hover"},
      {"buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab", "home-normal",
       "Recover_Partition_Drives_hover"}}},
};

// These buttons share one pair of pictures. They also share one click action, except the one on
// the tree tab, which connectControls leaves out.
const char* const kHomeButtons[] = {
    "buttonGoToHomeFromDrivesListTab", "buttonGoToHomeFromSignaturesTab", "buttonGoToHomeFromRawSliderTab",
    "buttonGoToHomeFromTreeTab",       "buttonGoToHomeFromPTListTab",     "buttonGoToHomeFromPTScanListTab",
    "buttonGoToHomeFromTreeScanModeTab",
};

// While this holds, the screens keep the scan mode, tree scan mode and Volume already set instead
// of resetting or rebuilding them. It is read afresh at each call because gotoHome lowers the
// flag.
bool resuming() {
    return gAutoRecoveryLaunch.load();
}

// Scan modes are compared unsigned against 6, so -1 fails.
bool validScanMode(int32_t mode) {
    return static_cast<uint32_t>(mode) < 6;
}

// Answers 0 if the path opens for reading, else a nonzero error. EIO fills in should a failed open
// leave errno at 0, so a failure cannot be taken for success.
int defaultOpenDeviceError(const std::string& path) {
    errno = 0;
    // O_CLOEXEC keeps the descriptor from passing to a program started by another thread before it
    // is closed again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno ? errno : EIO;
    ::close(fd);
    return 0;
}

// A detached loop device still opens, but holds no bytes: empty counts as gone.
int defaultScanTargetError(const std::string& path) {
    if (const int error = defaultOpenDeviceError(path))
        return error;
    // ENXIO is one of the errors driveGone accepts, so a path that opens but has size 0 ends in
    // the disconnected message, not in the read access panel.
    return devio::sizeOf(path) == 0 ? ENXIO : 0;
}

} // namespace

ScanWizard::ScanWizard(Vemlo_Recovery_SoftwareAppDelegate& delegate)
    : QObject(&delegate), delegate_(delegate), window_(delegate.window()) {
    // The device checks, the signature loading and the scan starts are called through these
    // members rather than directly, so they have to be filled before a control can be clicked.
    openDeviceError = defaultOpenDeviceError;
    scanTargetError = defaultScanTargetError;
    loadSigData = [this] { defaultLoadSigData(); };
    // The recovery folder is asked for when a scan starts, not now, so a folder set after
    // construction is still the one used.
    startScanWorker = [this](std::shared_ptr<Volume> volume, const ScanRequest& request) {
        return startDefaultScanWorker(std::move(volume), request, delegate_.autoRecoveryFolder(), scan_);
    };
    startVolumeScanWorker = [](std::shared_ptr<DMedia> drive, std::shared_ptr<DMedia::VolumeScanLists> lists) {
        return startDefaultVolumeScanWorker(std::move(drive), std::move(lists));
    };
    layOutScreens();
    setUpButtonImages();
    setUpAccessPanel();
    connectControls();
}

void ScanWizard::setUpButtonImages() {
    // The window's own set-up may give other pictures later; until then the buttons have these.
    auto pair = [this](const QString& button, const QString& normal, const QString& hover) {
        // A control that is absent or is not a HoverButton is passed over, as is a button whose
        // normal picture cannot be found; it then keeps the look it has.
        auto* b = window_.control<HoverButton>(button);
        const QIcon n = images::icon(normal);
        if (!b || n.isNull())
            return;
        const QIcon h = images::icon(hover);
        // Without a hover picture the normal one serves for both states, so the button does not go
        // blank under the pointer.
        b->setImageNormal(n, h.isNull() ? n : h);
        b->setIcon(n);
    };
    // Takes its text by value because replace changes the string in place: "rf-normal" comes back
    // as "rf-hover" and the caller's name stays as it was.
    auto hoverOf = [](QString normal) { return normal.replace(QStringLiteral("-normal"), QStringLiteral("-hover")); };
    for (const HoverScreen& screen : kHoverScreens)
        for (const HoverEntry& e : screen.buttons)
            pair(QString::fromLatin1(e.button), QString::fromLatin1(e.normalImage),
                 hoverOf(QString::fromLatin1(e.normalImage)));
    for (const char* home : kHomeButtons)
        pair(QString::fromLatin1(home), QStringLiteral("home2-normal"), QStringLiteral("home2-hover"));
    // Help buttons are found by the start of their object name, so one added to the window gets
    // its pictures without a table entry here.
    for (HoverButton* b : window_.findChildren<HoverButton*>())
        if (b->objectName().startsWith(QStringLiteral("buttonHelp")))
            pair(b->objectName(), QStringLiteral("help-normal"), QStringLiteral("help-hover"));
}

ScanWizard::~ScanWizard() = default;

// ---- small helpers

void ScanWizard::showTab(const char* identifier) {
    window_.selectTabViewItemWithIdentifier(QString::fromLatin1(identifier));
}

void ScanWizard::setText(const char* name, const QString& text) {
    setControlText(window_.control(name), text);
}

// A name without a control in the window is ignored, here and in the helpers around it, so a
// misspelt name shows up as a control that does not react rather than as an error.
void ScanWizard::setEnabled(const char* name, bool enabled) {
    if (QWidget* w = window_.control(name))
        w->setEnabled(enabled);
}

void ScanWizard::setShown(const char* name, bool shown) {
    if (QWidget* w = window_.control(name))
        w->setHidden(!shown);
}

// A missing box counts as not checked.
bool ScanWizard::checked(const char* name) const {
    auto* box = window_.control<QAbstractButton>(name);
    return box && box->isChecked();
}

void ScanWizard::setChecked(const char* name, bool on) {
    if (auto* box = window_.control<QAbstractButton>(name))
        box->setChecked(on);
}

void ScanWizard::deselect(const char* table) {
    if (auto* t = window_.control<QTableView>(table))
        t->clearSelection();
}

// Answers the first selected row, or -1 if there is no table or no selection. hasSelection is
// tested first because clearing a selection in Qt leaves the current index in place, and that old
// row would otherwise be taken as chosen.
int ScanWizard::selectedRow(const char* table) const {
    auto* t = window_.control<QTableView>(table);
    if (!t || !t->selectionModel() || !t->selectionModel()->hasSelection())
        return -1;
    const QModelIndexList rows = t->selectionModel()->selectedRows();
    // selectedRows lists only rows selected across their full width; when just some cells are
    // selected it is empty and the row of the current cell is used.
    return rows.isEmpty() ? t->selectionModel()->currentIndex().row() : rows.first().row();
}

// The two buttons for adding and removing a file type belong to the partition task, modes 4 and 5;
// for the other tasks they are both hidden and disabled.
void ScanWizard::setFileTypeButtons(bool partitionTask) {
    for (const char* name : {"buttonRemoveFileType", "buttonSigAddFileType"}) {
        setShown(name, partitionTask);
        setEnabled(name, partitionTask);
    }
}

void ScanWizard::resetButtonImage(const char* button, const char* image) {
    auto* b = window_.control<QAbstractButton>(button);
    if (!b)
        return;
    const QIcon icon = images::icon(QString::fromLatin1(image));
    if (!icon.isNull())
        b->setIcon(icon);
    // The hover state is reset even if the picture was not found, so the button does not come back
    // still drawn as hovered when its screen is shown again.
    if (auto* hover = qobject_cast<HoverButton*>(b))
        hover->resetButton();
}

void ScanWizard::setPictures(const char* background, const char* overlay, const char* backgroundImage,
                             const char* overlayImage) {
    auto show = [this](const char* view, const char* image) {
        auto* label = window_.control<QLabel>(view);
        if (!label)
            return;
        // A null image name empties the label. The main screen passes null for its overlay, which
        // removes the picture the last hover or task screen left there.
        if (!image) {
            label->clear();
            return;
        }
        // The picture is asked for at the label's own pixel ratio, so it fits the screen the label
        // is on.
        const QImage picture = images::named(QString::fromLatin1(image), label->devicePixelRatioF());
        label->setPixmap(QPixmap::fromImage(picture));
    };
    show(background, backgroundImage);
    show(overlay, overlayImage);
}

// Shares the list the signature table holds, not a copy: setting a node's selection through it
// changes what the table shows and what collectSigSelArray finds.
std::shared_ptr<SigNode::List> ScanWizard::sigRootArray() const {
    return delegate_.listTables().signatures().sigRootArray();
}

// ---- choosing a task and a mode

void ScanWizard::recoverFiles() {
    chooseTask(0);
}

void ScanWizard::recoverPhotos() {
    chooseTask(1);
}

void ScanWizard::recoverPartitionAndDrives() {
    chooseTask(2);
}

// On a normal start this shows the task's screen and waits for a mode button. When resuming, the
// tab is left alone and the stored scan mode is carried straight on into chooseMode.
void ScanWizard::chooseTask(int task) {
    const TaskScreen& t = kTasks[task];
    if (!resuming())
        delegate_.treeScanMode = -1;
    setPictures(t.background, t.overlay, "wizard2", t.picture);
    if (!resuming())
        showTab(t.identifier);
    resetButtonImage(t.taskButton, t.taskButtonImage);
    setFileTypeButtons(task == 2);
    if (!resuming())
        return;
    const int32_t mode = delegate_.scanMode;
    // Each task owns two neighbouring modes. Task 1 accepts 2 and 3, so a stored mode 3 goes on to
    // chooseMode(3), while a stored mode 4 stops here.
    if (mode == 2 * task || mode == 2 * task + 1)
        chooseMode(mode);
}

// Stores the mode and starts loading the drive list; the tab changes only when that load has
// ended. A mode outside 0 to 5 changes nothing, which also guards the index into kModes.
void ScanWizard::chooseMode(int32_t mode) {
    if (!validScanMode(mode))
        return;
    if (!resuming())
        delegate_.treeScanMode = -1;
    resetButtonImage(kModes[mode].name, kModes[mode].normalImage);
    setFileTypeButtons(mode == 4 || mode == 5);
    if (!resuming())
        delegate_.scanMode = mode;
    setEnabled("nextButtonInDrivesList", false);
    delegate_.zeroTableViewDrivesList = true;
    runSheetForDrivesLoading();
}

// ---- the drive-list loader

void ScanWizard::runSheetForDrivesLoading() {
    // The flag is raised before this fill and lowered before the fill in sheetDidEnd, so keep each
    // assignment ahead of its fillCellArray. It is set here as well because the refresh button
    // comes in without passing chooseMode.
    delegate_.zeroTableViewDrivesList = true;
    delegate_.fillCellArray();
    // Reads the scan mode when it runs, not when the load began, so heading and buttons follow a
    // mode that changed in between.
    auto finish = [this] {
        setDriveListHeading();
        const int32_t mode = delegate_.scanMode;
        setFileTypeButtons(mode == 4 || mode == 5);
    };
    // A resumed start loads no list and shows no sheet: the heading and the file type buttons are
    // set at once and the caller goes on.
    if (resuming()) {
        finish();
        return;
    }
    QDialog* sheet = window_.sheet("windowLoadingDrives");
    if (sheet) {
        sheet->setWindowModality(Qt::WindowModal);
        sheet->show();
    }
    if (auto* spinner = window_.control<ProgressIndicator>("progressIndicatorLoadingDrives")) {
        spinner->setIndeterminate(true);
        spinner->startAnimation();
    }
    // Counts loads still under way. With two refreshes in a row it reaches 2; the first to end
    // brings it to 1 and returns, the second brings it to 0 and closes the sheet.
    ++loadsRunning_;
    delegate_.initialDriveList([this, finish] {
        // Of overlapping loads only the last one ends the sheet and moves on.
        if (--loadsRunning_ > 0)
            return;
        if (auto* spinner = window_.control<ProgressIndicator>("progressIndicatorLoadingDrives"))
            spinner->stopAnimation();
        sheetDidEnd(0, kLoadingEnded);
        // Back on the drive list sets the mode to -1; a load that ends after that fills the list
        // but does not pull the user back to it.
        if (validScanMode(delegate_.scanMode))
            showTab("Drives List");
        finish();
    });
}

// The context tells what ended, and a value other than kLoadingEnded is ignored. The kind of list
// is worked out first because the heading set at the end depends on it.
void ScanWizard::sheetDidEnd(int, const std::string& context) {
    if (context != kLoadingEnded)
        return;
    assignDisplayAttribsToCellArrayCells();
    delegate_.zeroTableViewDrivesList = false;
    delegate_.fillCellArray();
    if (QDialog* sheet = window_.sheet("windowLoadingDrives"))
        sheet->hide();
    setDriveListHeading();
}

void ScanWizard::assignDisplayAttribsToCellArrayCells() {
    // Stays -1 when the list for the mode is null or empty. setDriveListHeading takes that as the
    // sign to go by the mode alone.
    displayDrvOrVolOrBoth = -1;
    const int32_t mode = delegate_.scanMode;
    DictList rows;
    // Modes 3 and 4 work on whole drives, mode 5 on the HFS volumes, and the rest, including an
    // unset mode, on the full volume list.
    if (mode == 3 || mode == 4)
        rows = delegate_.driveDictArray();
    else if (mode == 5)
        rows = delegate_.volumeDictArrayHFSOnly();
    else
        rows = delegate_.volumeDictArray();
    if (rows && !rows->empty())
        displayDrvOrVolOrBoth = DriveTableModel::displayDrvOrVolOrBoth(mode);
}

QString ScanWizard::driveListHeading(int displayDrvOrVolOrBoth) {
    switch (displayDrvOrVolOrBoth) {
    case 1:
        return QStringLiteral("Please select disk to continue...");
    case 2:
        return QStringLiteral("Please select disk / volume to continue...");
    default:
        return QStringLiteral("Please select volume to continue...");
    }
}

void ScanWizard::setDriveListHeading() {
    // An empty list still belongs to the current task: the heading of the last one would be wrong.
    const int shown = displayDrvOrVolOrBoth >= 0 || !validScanMode(delegate_.scanMode)
                          ? displayDrvOrVolOrBoth
                          : DriveTableModel::displayDrvOrVolOrBoth(delegate_.scanMode);
    // With an empty list and no valid mode the value is still -1, and the heading keeps its
    // present text.
    if (shown >= 0 && shown <= 2)
        setText("textFieldHeadingDriveListTab", driveListHeading(shown));
}

// ---- back from the task screens and the drive list

void ScanWizard::backToMainScreenFromTaskTab(const char* button) {
    delegate_.isPTListOrPTScanListChosen = -1;
    resetButtonImage(button, "home-normal");
    setPictures("imageViewMainScreen", "imageViewMainScreenImposed", "wizard", nullptr);
    showTab("Main Screen");
}

void ScanWizard::showTaskScreen(int32_t mode) {
    if (!validScanMode(mode))
        return;
    // Integer division pairs the modes: 2 / 2 and 3 / 2 both give 1, the photo screen.
    const TaskScreen& t = kTasks[mode / 2];
    showTab(t.identifier);
    setPictures(t.background, t.overlay, "wizard2", t.picture);
}

void ScanWizard::backButtonInDrivesListTabClicked() {
    delegate_.isPTListOrPTScanListChosen = -1;
    // Must come before the mode is cleared: with -1 showTaskScreen does nothing and the user would
    // stay on the drive list.
    showTaskScreen(delegate_.scanMode);
    delegate_.scanMode = -1;
}

// ---- Next on the drive list

void ScanWizard::nextButtonInDrivesListTabClicked() {
    // Checks run from cheap to final: a row is chosen, its content is usable, the drive is still
    // there, it can be read. Only after all of them does prepareForScan build anything from the
    // entry.
    delegate_.isPTListOrPTScanListChosen = -1;
    auto* table = window_.control<QTableView>("tableViewDrives");
    DriveTableModel& drives = delegate_.listTables().drives();
    // A resumed start has no click on a row, so the row with the stored Volume's path is selected
    // and the code below runs as after a click. Without a match the selection stays as it was.
    if (resuming() && delegate_.selectedVolume && table) {
        for (int row = 0; row < drives.rowCount(); ++row)
            if (drives.rowDictionary(row)[keys::kPath].toString() == delegate_.selectedVolume->path()) {
                table->selectRow(row);
                break;
            }
    }
    const int row = selectedRow("tableViewDrives");
    if (row < 0)
        return;
    const Value dict = drives.rowDictionary(row);
    if (!dict.isDictionary())
        return;
    // Kept as a member because prepareForScan takes the entry from here instead of receiving it.
    selectedDrvOrVolDict = dict;
    // The "-" content stops only entries that carry the volume key; a whole disk with the same
    // content goes on.
    if (dict.contains(keys::kWhetherVolume) && dict[keys::kContent].toString() == "-") {
        delegate_.alertPresenter().runModal({"Information", "Can not process this volume as it has some corruption",
                                             "OK", std::nullopt, std::nullopt});
        return;
    }
    const std::string path = dict[keys::kPath].toString();
    // Has to come before isSipEnable, which treats every open error as missing access and would
    // show the permission steps for a drive that was unplugged.
    if (driveGone(scanTargetError(path))) {
        driveDisconnected(drivecell::title(dict), path);
        return;
    }
    // True means blocked. The access panel is already up by then, so here only the ways forward on
    // the signature screen are shut.
    if (isSipEnable(path)) {
        setEnabled("nextButtonSigTab", false);
        setEnabled("skipButtonSigTab", false);
        return;
    }
    // Undoes what an earlier refused drive left disabled; prepareForScan may still turn Skip off
    // for the mode.
    setEnabled("nextButtonSigTab", true);
    setEnabled("skipButtonSigTab", true);
    prepareForScan();
}

// Other errors, such as EACCES or EIO, are not counted as gone; they go on to the access check,
// which explains them in its panel.
bool ScanWizard::driveGone(int error) {
    return error == ENOENT || error == ENXIO || error == ENODEV;
}

void ScanWizard::driveDisconnected(const std::string& name, const std::string& path) {
    logging::logf("%s is no longer attached", path.c_str());
    AlertRequest alert;
    alert.title = "! Drive disconnected";
    alert.messageFormat = "\"%@\" (%@) is no longer connected: it was unplugged, switched off or detached. "
                          "Connect it again and choose it once more, or choose another drive.";
    alert.defaultButton = "OK";
    // Fills the two placeholders in order, name then path. An entry whose name is empty or "-" is
    // called by its path, so the message does not quote a blank.
    alert.arguments = {Value(name.empty() || name == "-" ? path : name), Value(path)};
    delegate_.runAlertPanel(alert);
    // Nothing built for the gone drive stays: its signature list, its Volume, its disk.
    delegate_.isPTListOrPTScanListChosen = -1;
    delegate_.listTables().setSigRootArray(std::make_shared<SigNode::List>());
    releaseVolume();
    delegate_.selectedDrive.reset();
    deselect("tableViewDrives");
    // The scan mode is untouched, so the fresh list is the one for the same task.
    runSheetForDrivesLoading();
}

// Despite the name, this asks only whether the path can be opened for reading. It answers true
// when it cannot, and has then logged the error and shown the panel as a side effect.
bool ScanWizard::isSipEnable(const std::string& path) {
    const int error = openDeviceError(path);
    if (error == 0)
        return false;
    logging::logf("%s", std::strerror(error));
    showAccessPanel(path, error);
    return true;
}

void ScanWizard::setUpAccessPanel() {
    QDialog* panel = window_.sheet("windowSIPPanel");
    if (!panel)
        return;
    panel->setWindowTitle(QStringLiteral("Read access needed"));
    panel->setMinimumWidth(520);
    if (panel->layout())
        panel->layout()->setSizeConstraint(QLayout::SetFixedSize); // as tall as its texts, no gaps
    for (const char* name : {"sipHeading", "sipMidHeading", "textStep1", "textStep2", "textStep3", "sipFooterText1",
                             "sipFooterEmail"})
        if (auto* l = window_.control<QLabel>(name)) {
            l->setTextFormat(Qt::PlainText); // the device path comes from the system's lists
            l->setWordWrap(true);
            l->setMinimumWidth(480); // wrapped texts would otherwise ask for a narrow panel
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
    if (auto* heading = window_.control<QLabel>("sipHeading")) {
        QFont f = heading->font();
        f.setBold(true);
        // Relative to the current font, so it follows the desktop's setting: 10 points become
        // 11.5.
        f.setPointSizeF(f.pointSizeF() * 1.15);
        heading->setFont(f);
    }
    if (auto* link = window_.control<QLabel>("sipEmail")) {
        link->setTextFormat(Qt::RichText); // a fixed setting, not outside text
        link->setOpenExternalLinks(true);
        // Lets the link be followed by mouse and by keyboard; the plain labels above only allow
        // their text to be selected.
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
}

void ScanWizard::showAccessPanel(const std::string& path, int error) {
    // The advice depends on the error, the group that owns the device and whether the program
    // already runs as root, so it is worked out anew each time the panel is shown.
    const DeviceAccessAdvice advice =
        deviceAccessAdvice(path, error, owningGroupOf(path), ::geteuid() == 0, programName());
    setText("sipHeading", QString::fromStdString(advice.heading));
    setText("sipMidHeading", QString::fromStdString(advice.midHeading));
    setText("textStep1", QStringLiteral("1. ") + QString::fromStdString(advice.step1));
    setText("textStep2", QStringLiteral("2. ") + QString::fromStdString(advice.step2));
    setText("textStep3", QStringLiteral("3. ") + QString::fromStdString(advice.step3));
    setText("sipFooterText1", QStringLiteral("Make a note of the steps or take a picture for your reference."));
    setText("sipFooterEmail", QStringLiteral("For queries on recovery you can contact our Technical Support at"));
    if (auto* link = window_.control<QLabel>("sipEmail")) {
        const auto manual = bundle::bundlePath() / "Contents/Resources/Manual/Vemlo Data Recovery/HTML/index.html";
        const QString url = QUrl::fromLocalFile(QString::fromStdString(manual.string())).toString();
        // The install path may hold characters such as & or quotes; escaping keeps them from
        // ending the href early.
        link->setText(QStringLiteral("<a href=\"%1\">the support page of the manual</a>").arg(url.toHtmlEscaped()));
    }
    QDialog* panel = window_.sheet("windowSIPPanel");
    if (!panel)
        return;
    panel->setWindowModality(Qt::WindowModal);
    // Changing a window flag makes Qt hide a window that is already showing, so show has to follow
    // this line.
    panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// ---- building the target

bool ScanWizard::buildTarget(const Value& dict) {
    // The previous target goes first, so a failed build leaves no earlier Volume that a later step
    // could mistake for the chosen drive.
    releaseVolume();
    delegate_.selectedVolume = std::shared_ptr<Volume>(Volume::initWithDictionary(dict));
    if (delegate_.selectedVolume)
        return true;
    // No sector size or no content: nothing could be read from it.
    delegate_.alertPresenter().runModal({"Information", "Can not process this volume as it has some corruption",
                                         "OK", std::nullopt, std::nullopt});
    return false;
}

// Branches by scan mode: 0 to 3 build a Volume and lead to the signature search, 4 goes to the
// partition list, 5 straight to the advanced tree scan. An unset mode does nothing beyond enabling
// Skip.
void ScanWizard::prepareForScan() {
    setEnabled("skipButtonSigTab", true);
    const Value dict = selectedDrvOrVolDict;
    const bool support = dict[keys::kSupportFileSystemRecovery].toInt64() != 0;
    // When resuming, the Volume is already there and must not be rebuilt; the step then only
    // checks that it exists. Otherwise a failed build has shown its own message, and the callers
    // simply return.
    auto build = [&]() -> bool { return resuming() ? delegate_.selectedVolume != nullptr : buildTarget(dict); };
    switch (delegate_.scanMode) {
    case 0:
    case 1:
        if (!build())
            return;
        // Without support for recovery through the file system, signatures are the only way to
        // find files, so they may not be skipped, and mode 0 gets the signature screen as well.
        if (!support) {
            setEnabled("skipButtonSigTab", false);
            prepareForSignatureSearch();
        } else if (delegate_.scanMode == 0) {
            // Mode 0 passes over the signature screen: the list is loaded, everything in it is
            // deselected, and Next is triggered as if clicked with nothing chosen.
            loadSigData();
            deselectAllSig();
            setEnabled("skipButtonSigTab", false);
            sigSelNextClicked();
        } else {
            // Mode 1 with file system support: Skip stays enabled from the top of the method, so
            // the user may go on without signatures.
            prepareForSignatureSearch();
        }
        break;
    case 2:
    case 3:
        if (!build())
            return;
        delegate_.selectedVolume->setFilterTreeForMedia(1);
        // Skip needs both file system support and mode 2; in mode 3 it is off whatever the drive
        // supports.
        setEnabled("skipButtonSigTab", support && delegate_.scanMode == 2);
        prepareForSignatureSearch();
        break;
    case 4:
        // No Volume is built in this mode yet, as the user has still to pick a partition. A
        // resumed start shows the tab without reading the map again.
        if (!resuming())
            readPartitionMap();
        showTab("PT list");
        break;
    case 5:
        if (!build())
            return;
        treeScanModeAdvScanClicked();
        break;
    default:
        break;
    }
}

void ScanWizard::defaultLoadSigData() {
    // Counts 0 and 1 use the normal file, 2 and above the backup. prepareForSignatureSearch sets
    // the count to 0, so each visit starts with the normal file.
    const bool backup = sigDataLoadCount >= 2;
    auto tree = loadSignatureFile(signatureFilePath(delegate_.scanMode, backup));
    // A file that could not be loaded gives an empty list, not a null one, so the signature screen
    // still opens, with no types in it.
    auto list = std::make_shared<SigNode::List>(tree ? std::move(*tree) : SigNode::List{});
    setParentsAndPreInstalledFlags(*list);
    delegate_.listTables().setSigRootArray(std::move(list));
}

// Clears the categories as well as the types below them, on the shared nodes, so no tick from the
// loaded file or an earlier visit remains.
void ScanWizard::deselectAllSig() {
    auto roots = sigRootArray();
    if (!roots)
        return;
    for (const auto& category : *roots) {
        category->setSelected(0);
        if (const SigNode::List* kids = category->children())
            for (const auto& kid : *kids)
                kid->setSelected(0);
    }
    delegate_.listTables().setSigRootArray(roots);
}

// Gathers the selected file types in list order. A category's own mark is not looked at: one that
// is marked while its types are not adds nothing.
SigNode::List ScanWizard::collectSigSelArray() const {
    SigNode::List chosen;
    auto roots = sigRootArray();
    if (!roots)
        return chosen;
    for (const auto& category : *roots)
        if (const SigNode::List* kids = category->children())
            for (const auto& kid : *kids)
                if (kid->selected())
                    chosen.push_back(kid);
    return chosen;
}

// Counts types, not categories: two categories with 3 and 5 types give 8.
size_t ScanWizard::fileTypeCount() const {
    size_t count = 0;
    if (auto roots = sigRootArray())
        for (const auto& category : *roots)
            if (const SigNode::List* kids = category->children())
                count += kids->size();
    return count;
}

// The order matters: the list is loaded, then deselected, then searched for the resumed types,
// since each step works on the nodes the one before it left.
void ScanWizard::prepareForSignatureSearch() {
    // The search boxes show their prompts (kept as prompts, so a search never takes them for text).
    if (auto* find = window_.control<ClearingSearchField>("findField"); find && find->text().isEmpty())
        find->setTitleString(QStringLiteral("Find"));
    // Unlike findField, which keeps text that is already in it, this box is emptied on every
    // visit.
    if (auto* find = window_.control<ClearingSearchField>("findFTSearchField")) {
        find->clear();
        find->setTitleString(QStringLiteral("Find (type e.g. mp3 and press return)"));
    }
    sigDataLoadCount = 0;
    loadSigData();
    deselectAllSig();
    if (validScanMode(delegate_.scanMode))
        showTab("Signatures");
    // The stored extensions can only be matched now that the signatures are loaded. They fill
    // sigSelArray without marking the nodes, and are dropped afterwards so a later visit does not
    // apply them again.
    if (resuming() && autoRecSigExtArray) {
        sigSelArray = signaturesWithExtensions(*autoRecSigExtArray);
        autoRecSigExtArray.reset();
    }
    setChecked("rawSearchCheckBox", false);
    // Mode 2 does not offer the raw search: its box is unticked, disabled and hidden. For the
    // other modes the box is shown, but starts unticked too.
    const bool photosFast = delegate_.scanMode == 2;
    setEnabled("rawSearchCheckBox", !photosFast);
    setShown("rawSearchCheckBox", !photosFast);
}

// Answers the types whose extension is in the given list, in the order of the signature list.
// Several types with the same extension are all taken.
SigNode::List ScanWizard::signaturesWithExtensions(const std::vector<std::string>& extensions) const {
    SigNode::List chosen;
    auto roots = sigRootArray();
    if (!roots || extensions.empty())
        return chosen;
    for (const auto& category : *roots) {
        const SigNode::List* kids = category->children();
        if (!kids)
            continue;
        for (const auto& kid : *kids) {
            if (!kid->sig())
                continue;
            for (const std::string& e : extensions)
                if (e == kid->sig()->extension()) {
                    chosen.push_back(kid);
                    // One match is enough: with "jpg" listed twice, a jpg type is still added
                    // once.
                    break;
                }
        }
    }
    return chosen;
}

// ---- back on the signature screen

void ScanWizard::sigSelBackToVolumesClicked() {
    // 0 and 1 mean the user came through a partition list: the step back is the tree scan mode
    // screen and the Volume is kept. With -1 the drive list was the way in, and the Volume is
    // released.
    const int32_t chosen = delegate_.isPTListOrPTScanListChosen;
    if (chosen == 0 || chosen == 1) {
        showTab("Tree scan mode");
        return;
    }
    if (chosen == -1) {
        // Asked before releaseVolume below, which may clear the selection this test depends on.
        if (delegate_.selectedVolume)
            delegate_.listTables().setSigRootArray(std::make_shared<SigNode::List>());
        showTab("Drives List");
        setDriveListHeading();
        deselect("tableViewDrives");
    }
    releaseVolume();
}

void ScanWizard::releaseVolume() {
    // The local pointer keeps the Volume alive to the end of the method, even once the delegate
    // has let go of it.
    std::shared_ptr<Volume> volume = delegate_.selectedVolume;
    if (!volume)
        return;
    // A Volume with a tree cannot just be dropped, because the results screen may be showing that
    // tree; freeing is left to that screen. Without a tree, clearing the selection is enough.
    if (volume->dirRoot.load())
        delegate_.resultsScreen().freeTree(false); // resets the selection once the tree is freed
    else
        delegate_.selectedVolume.reset();
}

// ---- home

void ScanWizard::gotoHome(bool fromTree) {
    // From the tree, leaving is handed over entirely, as that screen asks the user first; nothing
    // below may run before the answer.
    if (fromTree) {
        delegate_.resultsScreen().gotoHomeFromTree();
        return;
    }
    deselect("tableViewPTList");
    deselect("tableViewScanPTList");
    delegate_.zeroTableViewDrivesList = true;
    delegate_.fillCellArray();
    delegate_.isPTListOrPTScanListChosen = -1;
    setPictures("imageViewMainScreen", "imageViewMainScreenImposed", "wizard", nullptr);
    for (const char* name : kHomeButtons)
        resetButtonImage(name, "home2-normal");
    showTab("Main Screen");
    releaseVolume();
    delegate_.selectedDrive.reset();
    // Ends a resumed start: from here on, choosing a task or mode stores it, shows its screen and
    // loads the drive list as usual.
    gAutoRecoveryLaunch.store(false);
}

// ---- hover pictures

void ScanWizard::changeScreenImages(int screen) {
    if (screen < 0 || screen > 3)
        return;
    const HoverScreen& s = kHoverScreens[screen];
    for (const HoverEntry& e : s.buttons) {
        auto* b = window_.control<HoverButton>(e.button);
        // Only the button under the pointer sets the pictures, so if none is hovered the screen
        // keeps what it shows.
        if (b && b->hovering())
            setPictures(s.background, s.overlay, "wizard2", e.picture);
    }
}

void ScanWizard::resetScreenImages(int screen) {
    if (screen < 0 || screen > 3)
        return;
    for (const HoverEntry& e : kHoverScreens[screen].buttons) {
        auto* b = window_.control<HoverButton>(e.button);
        // Counterpart to changeScreenImages: the hovered button keeps its hover icon while its
        // neighbours go back to normal.
        if (b && !b->hovering()) {
            const QIcon icon = images::icon(QString::fromLatin1(e.normalImage));
            if (!icon.isNull())
                b->setIcon(icon);
        }
    }
}

void ScanWizard::resetAllImages() {
    for (int screen = 0; screen < 4; ++screen)
        resetScreenImages(screen);
    for (const char* name : kHomeButtons)
        resetButtonImage(name, "home2-normal");
}

// ---- the controls

void ScanWizard::connectControls() {
    auto onClick = [this](const char* name, auto slot) { window_.onClicked(name, this, std::move(slot)); };
    onClick("buttonRecoverFiles", [this] { recoverFiles(); });
    onClick("buttonRecoverPhotos", [this] { recoverPhotos(); });
    onClick("buttonRecoverPartitionAndDrives", [this] { recoverPartitionAndDrives(); });
    // The mode is captured by value, so each button keeps its own number after the loop has moved
    // on.
    for (int mode = 0; mode < 6; ++mode)
        onClick(kModes[mode].name, [this, mode] { chooseMode(mode); });
    // Capturing the bare pointer is enough here, since string literals last as long as the
    // program.
    for (const char* back : {"buttonBackToMainScreenFromFileRecoveryTab", "buttonBackToMainScreenFromPhotoRecoveryTab",
                             "buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab"})
        onClick(back, [this, back] { backToMainScreenFromTaskTab(back); });
    onClick("nextButtonInDrivesList", [this] { nextButtonInDrivesListTabClicked(); });
    onClick("backButtonInDrivesListTab", [this] { backButtonInDrivesListTabClicked(); });
    onClick("buttonRefreshDrivesList", [this] { runSheetForDrivesLoading(); });
    onClick("btnPopupOk", [this] {
        if (QDialog* panel = window_.sheet("windowSIPPanel"))
            panel->hide();
    });
    for (const char* home : kHomeButtons)
        if (std::string_view(home) != "buttonGoToHomeFromTreeTab") // the results screen asks first
            onClick(home, [this] { gotoHome(false); });

    onClick("sigSelBackButton", [this] { sigSelBackToVolumesClicked(); });
    onClick("skipButtonSigTab", [this] { skipButtonSigTabClicked(); });
    onClick("nextButtonSigTab", [this] { sigSelNextClicked(); });
    onClick("rawSliderBackButton", [this] { rawSliderBackToSigSelClicked(); });
    onClick("rawSliderNextButton", [this] { rawSliderNextClicked(Sender::Button); });
    for (const char* name : {"sliderStart", "sliderEnd"})
        if (auto* slider = window_.control<QSlider>(name)) {
            // Set before the signal is connected: fitting the value to a new range can emit
            // valueChanged, which would run rawSliderChanged during set-up.
            slider->setRange(0, kSliderScale);
            // Wrapped in a string_view so that the text is compared; comparing two const char*
            // would compare addresses.
            const bool start = std::string_view(name) == "sliderStart";
            connect(slider, &QSlider::valueChanged, this, [this, start] { rawSliderChanged(start); });
        }

    // toggled also fires when code changes the box, where clicked would answer only the user.
    if (auto* box = window_.control<QAbstractButton>("buttonPTListCheckBoxScanForVolumes"))
        connect(box, &QAbstractButton::toggled, this, [this] { chechBoxForScanForVolumesClicked(); });
    onClick("buttonPTListNext", [this] { ptListNextClicked(); });
    onClick("ptListBackButton", [this] { ptListBackClicked(); });
    onClick("buttonPTScanListNext", [this] { ptScanListNextClicked(); });
    onClick("ptScanListBackButton", [this] { ptScanListBackClicked(); });
    onClick("buttonTreeScanModeStdScan", [this] { treeScanModeStdScanClicked(); });
    onClick("buttonTreeScanModeAdvScan", [this] { treeScanModeAdvScanClicked(); });
    onClick("buttonTreeScanModeBack", [this] { treeScanModeBackClicked(); });
    // Scanning for volumes shares the results screen's stop sheet rather than having one of its
    // own.
    onClick("buttonStopScanForVolumes", [this] { delegate_.resultsScreen().stopTreeThread(); });

    // Identifiers run through all four screens: screen 2, second button (i = 1) gets 2 * 3 + 1 + 1
    // = 8. One that already has a nonzero identifier keeps it.
    for (int screen = 0; screen < 4; ++screen)
        for (int i = 0; i < 3; ++i)
            if (auto* b = window_.control<HoverButton>(kHoverScreens[screen].buttons[i].button)) {
                // Identifiers 1-3, 4-6, 7-9, 10-12 name the screen whose pictures a button changes.
                if (b->buttonID() == 0)
                    b->setButtonID(screen * 3 + i + 1);
                // The new picture is put up first, then the icons of the buttons no longer hovered
                // are set back.
                connect(b, &HoverButton::groupEntered, this, [this, screen] {
                    changeScreenImages(screen);
                    resetScreenImages(screen);
                });
            }
}
