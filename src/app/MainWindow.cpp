#include "app/MainWindow.h"

#include <QApplication>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/ClearingSearchField.h"
#include "app/HoverButton.h"
#include "app/PictureLabel.h"
#include "app/ProgressIndicator.h"
#include "app/FocusChain.h"
#include "app/ProgressSheet.h"
#include "app/ScreenLayout.h"

namespace {

enum class Kind {
    Button,
    Hover,
    CheckBox,
    Text,
    Edit,
    Search,
    Image,
    Table,
    Outline,
    Progress,
    Slider,
    Stepper,
    Combo
};

struct ControlSpec {
    const char* container; // a screen identifier or a sheet name
    Kind kind;
    const char* name;
    const char* text;
};

// Sheets and panels shown over the main window. A progress sheet is shown while a worker runs
// and closes when the work ends (or by its Abort), never by Escape.
struct SheetEntry {
    const char* name;
    bool progress;
};
const SheetEntry kSheets[] = {
    {"windowLoadingDrives", true},
    {"windowPreparingTree", true},
    {"windowReturningTree", true},
    {"windowSavingData", true},
    {"windowSavingRecoverySession", true},
    {"windowLoadingRecoverySession", true},
    {"windowSavingAutoRecoverySession", true},
    {"windowLoadingAutoRecoverySession", true},
    {"alertWindowForAbort", false},
    {"windowSIPPanel", false},
    {"windowAboutPanel", false},
    {"newSigWindow", false},
};

// clang-format off
const ControlSpec kControls[] = {
    {"Main Screen", Kind::Image, "imageViewMainScreen", ""},
    {"Main Screen", Kind::Image, "imageViewMainScreenImposed", ""},
    {"Main Screen", Kind::Hover, "buttonRecoverFiles", "Recover Files"},
    {"Main Screen", Kind::Hover, "buttonRecoverPhotos", "Recover Photos"},
    {"Main Screen", Kind::Hover, "buttonRecoverPartitionAndDrives", "Recover Partitions and Drives"},

    {"Recover Files", Kind::Image, "imageViewRecoverFiles", ""},
    {"Recover Files", Kind::Image, "imageViewRecoverFilesImposed", ""},
    {"Recover Files", Kind::Hover, "buttonRecoverFilesFast", "Fast File Recovery"},
    {"Recover Files", Kind::Hover, "buttonRecoverFilesAdvanced", "Advanced File Recovery"},
    {"Recover Files", Kind::Hover, "buttonBackToMainScreenFromFileRecoveryTab", "Home"},

    {"Recover Photos", Kind::Image, "imageViewRecoverPhotos", ""},
    {"Recover Photos", Kind::Image, "imageViewRecoverPhotosImposed", ""},
    {"Recover Photos", Kind::Hover, "buttonRecoverPhotosFast", "Fast Photo Recovery"},
    {"Recover Photos", Kind::Hover, "buttonRecoverPhotosAdvanced", "Advanced Photo Recovery"},
    {"Recover Photos", Kind::Hover, "buttonBackToMainScreenFromPhotoRecoveryTab", "Home"},

    {"Recover Partitions", Kind::Image, "imageViewRecoverPartitions", ""},
    {"Recover Partitions", Kind::Image, "imageViewRecoverPartitionsImposed", ""},
    {"Recover Partitions", Kind::Hover, "buttonRecoverPartitionAndDrivesFast", "Partition Recovery"},
    {"Recover Partitions", Kind::Hover, "buttonRecoverPartitionAndDrivesAdvanced", "Formatted / Reformatted Recovery"},
    {"Recover Partitions", Kind::Hover, "buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab", "Home"},

    {"Drives List", Kind::Text, "textFieldHeadingDriveListTab", ""},
    {"Drives List", Kind::Table, "tableViewDrives", ""},
    {"Drives List", Kind::Button, "buttonRefreshDrivesList", "Refresh"},
    {"Drives List", Kind::Button, "backButtonInDrivesListTab", "Back"},
    {"Drives List", Kind::Button, "nextButtonInDrivesList", "Next"},
    {"Drives List", Kind::Hover, "buttonGoToHomeFromDrivesListTab", "Home"},
    {"Drives List", Kind::Hover, "buttonHelpDriveListTab", "Help"},

    {"PT list", Kind::Table, "tableViewPTList", ""},
    {"PT list", Kind::CheckBox, "buttonPTListCheckBoxScanForVolumes", "Search for lost partitions"},
    {"PT list", Kind::Button, "ptListBackButton", "Back"},
    {"PT list", Kind::Button, "buttonPTListNext", "Next"},
    {"PT list", Kind::Hover, "buttonGoToHomeFromPTListTab", "Home"},
    {"PT list", Kind::Hover, "buttonHelpPTListTab", "Help"},

    {"PT scan prog", Kind::Progress, "progressIndicatorScanForVolumes", ""},
    {"PT scan prog", Kind::Progress, "progressIndicatorScanForVolumesValidityScan", ""},
    {"PT scan prog", Kind::Text, "pleaseWaitForValidatingVolumeTextField", ""},
    {"PT scan prog", Kind::Text, "textFieldETAValidityScan", ""},
    {"PT scan prog", Kind::Text, "textFieldETAScanForVolumes", ""},
    {"PT scan prog", Kind::Text, "textFieldScanForVolumesStartTime", ""},
    {"PT scan prog", Kind::Text, "textFieldScanForVolumesTimeElapsed", ""},
    {"PT scan prog", Kind::Text, "textFieldNumFoundVolumes", ""},
    {"PT scan prog", Kind::Table, "tableViewScanForVolumes", ""},
    {"PT scan prog", Kind::Button, "buttonStopScanForVolumes", "Stop"},
    {"PT scan prog", Kind::Hover, "buttonHelpPTScanProgTab", "Help"},

    {"PT scan list", Kind::Table, "tableViewScanPTList", ""},
    {"PT scan list", Kind::Button, "ptScanListBackButton", "Back"},
    {"PT scan list", Kind::Button, "buttonPTScanListNext", "Next"},
    {"PT scan list", Kind::Hover, "buttonGoToHomeFromPTScanListTab", "Home"},
    {"PT scan list", Kind::Hover, "buttonHelpPTScanListTab", "Help"},

    {"Tree scan mode", Kind::Button, "buttonTreeScanModeStdScan", "Normal Scan"},
    {"Tree scan mode", Kind::Button, "buttonTreeScanModeAdvScan", "Advanced Scan"},
    {"Tree scan mode", Kind::Button, "buttonTreeScanModeBack", "Back"},
    {"Tree scan mode", Kind::Hover, "buttonGoToHomeFromTreeScanModeTab", "Home"},
    {"Tree scan mode", Kind::Hover, "buttonHelpTreeScanModeTab", "Help"},

    {"Signatures", Kind::Outline, "outlineViewSig", ""},
    {"Signatures", Kind::Search, "findFTSearchField", ""},
    {"Signatures", Kind::Stepper, "stepperFT", ""},
    {"Signatures", Kind::Text, "findFTStatusTextField", ""},
    {"Signatures", Kind::Text, "textFieldNumMarkedUnmarkedSig", ""},
    {"Signatures", Kind::Text, "textFieldNumTotalSig", ""},
    {"Signatures", Kind::Text, "textFieldNumTotalSigCategories", ""},
    {"Signatures", Kind::Text, "textFieldEstimatedRecoverySpeedStatic", ""},
    {"Signatures", Kind::Image, "imageViewSigSpeedGradient", ""},
    {"Signatures", Kind::CheckBox, "rawSearchCheckBox", "Search the raw disk"},
    {"Signatures", Kind::Button, "buttonSigSelectAll", "Select All"},
    {"Signatures", Kind::Button, "buttonSigDeselectAll", "Deselect All"},
    {"Signatures", Kind::Button, "buttonSigAddFileType", "Add File Type"},
    {"Signatures", Kind::Button, "buttonRemoveFileType", "Remove File Type"},
    {"Signatures", Kind::Button, "buttonSigLoadFileTypes", "Load File Types"},
    {"Signatures", Kind::Button, "sigSelBackButton", "Back"},
    {"Signatures", Kind::Button, "skipButtonSigTab", "Skip"},
    {"Signatures", Kind::Button, "nextButtonSigTab", "Next"},
    {"Signatures", Kind::Hover, "buttonGoToHomeFromSignaturesTab", "Home"},
    {"Signatures", Kind::Hover, "buttonHelpSignaturesTab", "Help"},

    {"Raw slider", Kind::Slider, "sliderStart", ""},
    {"Raw slider", Kind::Text, "textFieldStartSliderStatus", ""},
    {"Raw slider", Kind::Slider, "sliderEnd", ""},
    {"Raw slider", Kind::Text, "textFieldEndSliderStatus", ""},
    {"Raw slider", Kind::Text, "textFieldSizeOfRawScanDrvVol", ""},
    {"Raw slider", Kind::Button, "rawSliderBackButton", "Back"},
    {"Raw slider", Kind::Button, "rawSliderNextButton", "Next"},
    {"Raw slider", Kind::Hover, "buttonGoToHomeFromRawSliderTab", "Home"},
    {"Raw slider", Kind::Hover, "buttonHelpRawSliderTab", "Help"},

    {"Progress", Kind::Text, "textFieldMainScanStatus", ""},
    {"Progress", Kind::Text, "textFieldStatus", ""},
    {"Progress", Kind::Progress, "progress", ""},
    {"Progress", Kind::Progress, "scanningProgressIndicator", ""},
    {"Progress", Kind::Text, "textFieldPercentDone", ""},
    {"Progress", Kind::Text, "textFieldSizeDone", ""},
    {"Progress", Kind::Text, "timeRemainingTextFieldForTree", ""},
    {"Progress", Kind::Text, "textFieldScanStartTime", ""},
    {"Progress", Kind::Text, "textFieldScanTimeElapsed", ""},
    {"Progress", Kind::Text, "textFieldEntries", ""},
    {"Progress", Kind::Text, "textFieldFolders", ""},
    {"Progress", Kind::Text, "textFieldFiles", ""},
    {"Progress", Kind::Text, "textFieldData", ""},
    {"Progress", Kind::Button, "buttonStopScan", "Stop"},
    {"Progress", Kind::Hover, "buttonHelpProgressTab", "Help"},

    {"Tree", Kind::Outline, "outlineViewData", ""},
    {"Tree", Kind::Button, "buttonTreeFileTypesToggle", "File Types"},
    {"Tree", Kind::Button, "buttonTreeShowDeleted", "Show Deleted"},
    {"Tree", Kind::Search, "findField", ""},
    {"Tree", Kind::Text, "findTextField", ""},
    {"Tree", Kind::Text, "findTextFieldSelectedIndex", ""},
    {"Tree", Kind::Button, "markAllButton", "Mark All"},
    {"Tree", Kind::Button, "unmarkAllButton", "Unmark All"},
    {"Tree", Kind::Button, "prevButton", "Previous"},
    {"Tree", Kind::Button, "nextButton", "Next"},
    {"Tree", Kind::Button, "previewButton", "Preview"},
    {"Tree", Kind::Text, "textFieldTotalData", ""},
    {"Tree", Kind::Text, "textFieldMarkedData", ""},
    {"Tree", Kind::Text, "textFieldSavedData", ""},
    {"Tree", Kind::Text, "textFieldTreeStatus", ""},
    {"Tree", Kind::Button, "saveScanButton", "Save Recovery Session"},
    {"Tree", Kind::Button, "buttonTreeBackToPartitions", "Back"},
    {"Tree", Kind::Button, "saveButton", "Save"},
    {"Tree", Kind::Hover, "buttonGoToHomeFromTreeTab", "Home"},
    {"Tree", Kind::Hover, "buttonHelpTreeTab", "Help"},

    {"windowLoadingDrives", Kind::Progress, "progressIndicatorLoadingDrives", ""},
    {"windowPreparingTree", Kind::Progress, "progressIndicatorPreparingTree", ""},
    {"windowReturningTree", Kind::Text, "textFieldReturningTreeWindow", ""},
    {"windowReturningTree", Kind::Progress, "progressIndicatorReturningTree", ""},
    {"windowSavingData", Kind::Text, "textFieldSavingFile", ""},
    {"windowSavingData", Kind::Progress, "progressTree", ""},
    {"windowSavingData", Kind::Text, "textFieldSavingTimeElapsed", ""},
    {"windowSavingData", Kind::Button, "stopSaveButton", "Abort"},
    {"windowSavingRecoverySession", Kind::Progress, "progressSavingRecoverySession", ""},
    {"windowLoadingRecoverySession", Kind::Progress, "progressLoadingRecoverySession", ""},
    {"windowSavingAutoRecoverySession", Kind::Progress, "progressSavingAutoRecoverySession", ""},
    {"windowLoadingAutoRecoverySession", Kind::Progress, "progressLoadingAutoRecoverySession", ""},
    {"alertWindowForAbort", Kind::Text, "textFieldAbortQuestion", "Do you want to stop the scan?"},
    {"alertWindowForAbort", Kind::Button, "abortTreeThreadButton", "Stop"},
    {"alertWindowForAbort", Kind::Button, "dontAbortTreeThreadButton", "Continue"},
    {"windowSIPPanel", Kind::Text, "sipHeading", ""},
    {"windowSIPPanel", Kind::Text, "sipMidHeading", ""},
    {"windowSIPPanel", Kind::Text, "textStep1", ""},
    {"windowSIPPanel", Kind::Text, "textStep2", ""},
    {"windowSIPPanel", Kind::Text, "textStep3", ""},
    {"windowSIPPanel", Kind::Text, "sipFooterText1", ""},
    {"windowSIPPanel", Kind::Text, "sipFooterEmail", ""},
    {"windowSIPPanel", Kind::Text, "sipEmail", ""},
    {"windowSIPPanel", Kind::Button, "btnPopupOk", "OK"},
    {"windowAboutPanel", Kind::Text, "textFieldAbout", "Vemlo Recovery Software"},
    {"newSigWindow", Kind::Combo, "comboBoxSigCategory", ""},
    {"newSigWindow", Kind::Edit, "textFieldSigSoftware", ""},
    {"newSigWindow", Kind::Edit, "textFieldSigExtension", ""},
    {"newSigWindow", Kind::Edit, "textFieldSigHeader", ""},
    {"newSigWindow", Kind::Edit, "textFieldSigOffset", ""},
    {"newSigWindow", Kind::Edit, "textFieldMaxFileSize", ""},
    {"newSigWindow", Kind::Button, "addNewSigCancelButton", "Cancel"},
    {"newSigWindow", Kind::Button, "addNewSigOKButton", "OK"},
};
// clang-format on

// Names under which other parts of the program know a control that is one widget here.
const QHash<QString, QString>& aliases() {
    static const QHash<QString, QString> a = {
        {"buttonSigSelNext", "nextButtonSigTab"},
        {"buttonSigRemoveFileType", "buttonRemoveFileType"},
    };
    return a;
}

QWidget* makeControl(Kind kind, const QString& text) {
    switch (kind) {
    case Kind::Button:
        return new QPushButton(text);
    case Kind::Hover: {
        auto* b = new HoverButton;
        b->setText(text);
        return b;
    }
    case Kind::CheckBox:
        return new QCheckBox(text);
    case Kind::Text: {
        auto* l = new QLabel(text);
        l->setTextFormat(Qt::PlainText); // texts may hold names read from disks
        return l;
    }
    case Kind::Edit:
        return new QLineEdit(text);
    case Kind::Search:
        return new ClearingSearchField;
    case Kind::Image:
        return new PictureLabel;
    case Kind::Table:
        return new QTableView;
    case Kind::Outline:
        return new QTreeView;
    case Kind::Progress:
        return new ProgressIndicator;
    case Kind::Slider:
        return new QSlider(Qt::Horizontal);
    case Kind::Stepper:
        return new QSpinBox;
    case Kind::Combo: {
        auto* c = new QComboBox;
        c->setEditable(true);
        return c;
    }
    }
    return new QWidget;
}

} // namespace

const QStringList& MainWindow::tabIdentifiers() {
    static const QStringList ids = {
        "Main Screen",  "Recover Files", "Recover Photos", "Recover Partitions", "Drives List", "PT list",
        "PT scan prog", "PT scan list",  "Tree scan mode", "Signatures",         "Raw slider",  "Progress",
        "Tree"};
    return ids;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), tabView_(new QStackedWidget(this)) {
    setObjectName("window");
    setWindowTitle("Vemlo Recovery Software");
    tabView_->setObjectName("tabView");
    setCentralWidget(tabView_);
    buildControls();
    connect(tabView_, &QStackedWidget::currentChanged, this, [this](int) {
        focusFirstControl(tabView_->currentWidget());
        emit tabChanged(currentTabIdentifier());
    });
}

void MainWindow::focusFirstControl(QWidget* page) {
    if (!page)
        return;
    // The control that had the keyboard went with the screen it was on, or was disabled when a
    // scan ended; left to itself Qt gives the keyboard to nothing and every key is lost.
    QWidget* first = page->focusProxy() ? page->focusProxy() : firstTabControlIn(page);
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    const QWidget* active = QApplication::activeWindow();
    if (isVisible() && (!active || !active->isVisible())) {
        QWidget* alert = openAlert();
        (alert ? alert : this)->activateWindow();
    }
}

void MainWindow::buildControls() {
    QHash<QString, QWidget*> containers;
    for (const QString& id : tabIdentifiers()) {
        auto* page = new QWidget;
        page->setObjectName(id);
        new QVBoxLayout(page);
        tabView_->addWidget(page);
        containers.insert(id, page);
    }
    for (const SheetEntry& entry : kSheets) {
        QDialog* sheet = entry.progress ? new ProgressSheet(this) : new QDialog(this);
        sheet->setObjectName(entry.name);
        sheet->setWindowModality(Qt::WindowModal);
        new QVBoxLayout(sheet);
        containers.insert(entry.name, sheet);
    }
    auto* preview = new QDialog(this);
    preview->setObjectName("previewWindow");
    preview->setWindowTitle("Preview");
    previewWindow_ = preview;

    for (const ControlSpec& spec : kControls) {
        QWidget* container = containers.value(spec.container);
        QWidget* w = makeControl(spec.kind, QString::fromUtf8(spec.text));
        w->setObjectName(spec.name);
        container->layout()->addWidget(w);
    }
    layOutScreens(*this);
}

bool MainWindow::selectTabViewItemWithIdentifier(const QString& identifier) {
    int index = tabIdentifiers().indexOf(identifier);
    if (index < 0)
        return false;
    tabView_->setCurrentIndex(index);
    return true;
}

QString MainWindow::currentTabIdentifier() const {
    QWidget* page = tabView_->currentWidget();
    return page ? page->objectName() : QString();
}

QWidget* MainWindow::control(const QString& name) const {
    if (name.isEmpty())
        return nullptr;
    const QString real = aliases().value(name, name);
    if (real == objectName())
        return const_cast<MainWindow*>(this);
    return findChild<QWidget*>(real);
}

QDialog* MainWindow::sheet(const QString& name) const {
    return qobject_cast<QDialog*>(control(name));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (willClose)
        willClose();
}
