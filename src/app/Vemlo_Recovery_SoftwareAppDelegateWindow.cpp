// The main window's set-up once its controls exist, and the About, Help and Support commands.
#include <QTimer>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ClearingSearchField.h"
#include "app/HelpWindow.h"
#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/MainWindow.h"
#include "app/PictureLabel.h"
#include "app/SignatureScreen.h"
#include "app/UpdateCheck.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "platform/Bundle.h"
#include "platform/InfoPlist.h"
#include "platform/Launcher.h"
#include "platform/Log.h"

namespace {

// The window's size when it opens; every screen but the results keeps it.
constexpr QSize kInitialWindowSize(960, 660);

// NotSet and No have the same effect today: awakeFromNib compares with Yes alone, so both pass
// false to setResetImageWhenNotHovering.
enum class Leave { NotSet, No, Yes };
struct HoverSetUp {
    const char* button;
    const char* images; // "<images>-normal" and "<images>-hover"
    // 0 is shared by the help buttons, and awakeFromNib picks out the rows to connect to help() by
    // it; a new button with 0 would open the manual too.
    int32_t buttonID;
    Leave leave;
};

// clang-format off
const HoverSetUp kHoverButtons[] = {
    {"buttonRecoverFiles", "rf", 1, Leave::NotSet},
    {"buttonRecoverPhotos", "rp", 2, Leave::NotSet},
    {"buttonRecoverPartitionAndDrives", "rpd", 3, Leave::NotSet},
    {"buttonRecoverFilesFast", "ffr", 4, Leave::NotSet},
    {"buttonRecoverFilesAdvanced", "afr", 5, Leave::NotSet},
    {"buttonBackToMainScreenFromFileRecoveryTab", "home", 6, Leave::No},
    {"buttonRecoverPhotosFast", "fpr", 7, Leave::NotSet},
    {"buttonRecoverPhotosAdvanced", "apr", 8, Leave::NotSet},
    {"buttonBackToMainScreenFromPhotoRecoveryTab", "home", 9, Leave::No},
    {"buttonRecoverPartitionAndDrivesFast", "pr", 10, Leave::NotSet},
    {"buttonRecoverPartitionAndDrivesAdvanced", "frr", 11, Leave::NotSet},
    {"buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab", "home", 12, Leave::No},
    {"buttonGoToHomeFromDrivesListTab", "home2", 13, Leave::Yes},
    {"buttonGoToHomeFromSignaturesTab", "home2", 14, Leave::Yes},
    {"buttonGoToHomeFromRawSliderTab", "home2", 15, Leave::Yes},
    {"buttonGoToHomeFromTreeTab", "home2", 16, Leave::Yes},
    {"buttonGoToHomeFromPTListTab", "home2", 17, Leave::Yes},
    {"buttonGoToHomeFromPTScanListTab", "home2", 18, Leave::Yes},
    {"buttonGoToHomeFromTreeScanModeTab", "home2", 19, Leave::Yes},
    {"buttonHelpDriveListTab", "help", 0, Leave::Yes},
    {"buttonHelpSignaturesTab", "help", 0, Leave::Yes},
    {"buttonHelpRawSliderTab", "help", 0, Leave::Yes},
    {"buttonHelpTreeTab", "help", 0, Leave::Yes},
    {"buttonHelpPTListTab", "help", 0, Leave::Yes},
    {"buttonHelpPTScanListTab", "help", 0, Leave::Yes},
    {"buttonHelpTreeScanModeTab", "help", 0, Leave::Yes},
    {"buttonHelpProgressTab", "help", 0, Leave::Yes},
    {"buttonHelpPTScanProgTab", "help", 0, Leave::Yes},
};
// clang-format on

const char* const kBlankTexts[] = {
    "textFieldScanStartTime", "textFieldScanTimeElapsed", "textFieldMainScanStatus",
    "textFieldScanForVolumesStartTime", "textFieldScanForVolumesTimeElapsed", "textFieldETAValidityScan",
    "textFieldETAScanForVolumes", "textFieldPercentDone", "textFieldSizeDone", "timeRemainingTextFieldForTree",
    "findTextField", "findTextFieldSelectedIndex", "findFTStatusTextField", "textFieldTotalData",
    "textFieldMarkedData", "textFieldSavedData", "textFieldStatus"};

const std::pair<const char*, const char*> kToolTips[] = {
    {"previewButton", "Press this button after selecting a file OR double click a file name\nOR hover the mouse "
                      "over a file name to see its tooltip."},
    {"markAllButton", "Mark All Found"},
    {"unmarkAllButton", "Unmark All Found"},
    {"prevButton", "Go To Previous (Found)"},
    {"nextButton", "Go To Next (Found)"},
    {"saveButton", "Save Selected Files"},
    {"stopSaveButton", "Abort Saving Files"},
    {"saveScanButton", "Helps in reloading data tree"},
};

// The manual's pages inside the bundle's resources.
constexpr const char* kManualFolder = "Manual/Vemlo Data Recovery/HTML";
// Written relative to the resources folder, like the supportUrl setting, so that supportAddress()
// can put it in the setting's place and resolve either with the same line.
constexpr const char* kDefaultSupportPage = "Manual/Vemlo Data Recovery/HTML/support.html";

QPixmap picture(const char* name) {
    return QPixmap::fromImage(images::named(QString::fromLatin1(name), 2.0));
}

} // namespace

// Controls are looked up by object name and a missing one is passed over, so a misspelt name in
// the tables shows up only as a control left without its set-up. The main window itself must exist
// already, as window_ is dereferenced at once.
void Vemlo_Recovery_SoftwareAppDelegate::awakeFromNib() {
    MainWindow& w = *window_;
    scanInfoFileExtension = "zsf";

    // Every picture the interface shares, once for the whole run.
    loadSharedImages();
    for (const QString& name : images::namedImages())
        images::icon(name);
    images::highlightImage();

    for (const HoverSetUp& h : kHoverButtons) {
        auto* b = w.control<HoverButton>(QString::fromLatin1(h.button));
        if (!b)
            continue;
        // The stem "rf" gives "rf-normal" and "rf-hover"; several buttons can share a stem, as the
        // "home" ones do.
        const QString base = QString::fromLatin1(h.images);
        const QIcon normal = images::icon(base + QStringLiteral("-normal"));
        b->setImageNormal(normal, images::icon(base + QStringLiteral("-hover")));
        b->setIcon(normal);
        b->setButtonID(h.buttonID);
        b->setResetImageWhenNotHovering(h.leave == Leave::Yes);
    }

    // A space rather than an empty string, so isEmpty() on the text of such a label answers false
    // even before a scan has written to it.
    for (const char* name : kBlankTexts)
        if (auto* l = w.control<QLabel>(QString::fromLatin1(name)))
            l->setText(QStringLiteral(" "));

    if (auto* l = w.control<QLabel>(QStringLiteral("textFieldEstimatedRecoverySpeedStatic"))) {
        l->setText(QStringLiteral("Estimated Recovery Speed"));
        // font() gives a copy to change, which has no effect on the label until setFont() hands it
        // back.
        QFont f = l->font();
        f.setPointSize(13);
        f.setUnderline(true);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
    }

    // The find fields: their prompts; what they do belongs to find.
    if (auto* f = w.control<ClearingSearchField>(QStringLiteral("findField")))
        f->setTitleString(QStringLiteral("Find"));
    if (auto* f = w.control<ClearingSearchField>(QStringLiteral("findFTSearchField")))
        f->setTitleString(QStringLiteral("Find (type e.g. mp3 and press return)"));
    if (auto* s = w.control<QSpinBox>(QStringLiteral("stepperFT"))) {
        s->setEnabled(false);
        // With wrapping, a step past the maximum continues at the minimum, and the other way
        // round.
        s->setWrapping(true);
    }
    if (auto* box = w.control<QCheckBox>(QStringLiteral("rawSearchCheckBox")))
        box->setChecked(false);

    for (const auto& [name, tip] : kToolTips)
        if (QWidget* c = w.control(QString::fromLatin1(name)))
            c->setToolTip(QString::fromUtf8(tip));
    // By their tooltips these act on found or selected files, and at start-up there are none.
    for (const char* name : {"markAllButton", "unmarkAllButton", "prevButton", "nextButton", "previewButton"})
        if (QWidget* c = w.control(QString::fromLatin1(name)))
            c->setEnabled(false);
    if (QWidget* load = w.control(QStringLiteral("buttonSigLoadFileTypes"))) {
        load->setEnabled(false);
        load->hide();
    }
    // Without interaction flags the heading's text can't be selected with the mouse or keyboard.
    if (auto* heading = w.control<QLabel>(QStringLiteral("textFieldHeadingDriveListTab")))
        heading->setTextInteractionFlags(Qt::NoTextInteraction);

    // The wizard's pictures; the partition screen's overlay shows its task from the start.
    for (const char* view : {"imageViewMainScreen", "imageViewRecoverFiles", "imageViewRecoverPhotos"})
        if (auto* l = w.control<QLabel>(QString::fromLatin1(view)))
            l->setPixmap(picture("wizard"));
    if (auto* l = w.control<QLabel>(QStringLiteral("imageViewRecoverPartitions")))
        l->setPixmap(picture("wizard2"));
    if (auto* l = w.control<QLabel>(QStringLiteral("imageViewRecoverPartitionsImposed")))
        l->setPixmap(picture("Recover_Partition_Drives_hover"));

    // The preview window at the top left of the screen's free area, the main window centred.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen this is an empty rectangle at 0,0: the preview window then goes to
    // 5,6 and the main window is not moved at all.
    const QRect free = screen ? screen->availableGeometry() : QRect();
    w.previewWindow()->move(free.x() + 5, free.y() + 6);
    w.resize(kInitialWindowSize);
    // Half the window's size is taken off the centre to get its top left corner. A free area of
    // 1920 by 1080 at 0,0 has its centre at 959,539, so the window goes to 479,209.
    if (screen)
        w.move(free.center() - QPoint(kInitialWindowSize.width() / 2, kInitialWindowSize.height() / 2));
    // Read back from the window after the resize and the move, since a minimum or maximum size can
    // make resize() settle on something other than the constant.
    initialWindowSize = w.size();
    initialWindowFrame = QRect(w.pos(), w.size());

    // Every screen's help button opens the manual (the results screen wires its own).
    for (const HoverSetUp& h : kHoverButtons)
        if (h.buttonID == 0 && std::string_view(h.button) != "buttonHelpTreeTab")
            if (auto* b = w.control<HoverButton>(QString::fromLatin1(h.button)))
                connect(b, &QAbstractButton::clicked, this, [this] { help(); });

    w.selectTabViewItemWithIdentifier(QStringLiteral("Main Screen"));
    // Called directly, so that the handler's work for the opening screen does not depend on the
    // selection above reporting a change.
    tabViewDidSelectTabViewItem(QStringLiteral("Main Screen"));
    if (QWidget* back = w.control(QStringLiteral("buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab"))) {
        back->setEnabled(true);
        back->show();
    }
    // Shown only after the size, position and first screen are set, so the user doesn't see the
    // window jump or change screens.
    w.show();
    bringMainWindowToFront();
    // Alerts raised while the window was not there yet (a refused device) come now.
    QTimer::singleShot(0, this, [this] {
        // This runs once control is back in the event loop. The list is moved out before the walk
        // because an alert's panel can let other code run, and an entry added to pendingAlerts_
        // meanwhile must not change the vector being walked.
        const std::vector<AlertRequest> pending = std::move(pendingAlerts_);
        pendingAlerts_.clear();
        for (const AlertRequest& alert : pending)
            runAlertPanel(alert);
    });
}

// ---- About, Help and Support

void Vemlo_Recovery_SoftwareAppDelegate::displayAboutPanel() {
    QDialog* about = window_->sheet(QStringLiteral("windowAboutPanel"));
    if (!about)
        return;
    // An unset dynamic property reads as false, so the contents are built on the first opening
    // only. Without this mark each opening would add another icon, text and Close button to the
    // same dialog.
    if (!about->property("laidOut").toBool()) {
        about->setProperty("laidOut", true);
        about->setWindowTitle(QStringLiteral("About Vemlo Recovery Software"));
        // The sheet has to come with a vertical box layout, as qobject_cast gives null for any
        // other kind. The widgets made below need no parent of their own: adding them to this
        // layout makes the dialog their owner.
        auto* rows = qobject_cast<QVBoxLayout*>(about->layout());
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("imageViewAbout"));
        // The size is in device-independent pixels: on a screen with a ratio of 2 the icon is
        // asked for 128 by 128 real ones, which keeps it sharp.
        icon->setPixmap(images::icon(QStringLiteral("rf-normal")).pixmap(QSize(64, 64), about->devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        // Index 0 puts the icon above the rows the sheet already has.
        rows->insertWidget(0, icon);
        if (auto* name = about->findChild<QLabel*>(QStringLiteral("textFieldAbout"))) {
            name->setAlignment(Qt::AlignCenter);
            QFont f = name->font();
            f.setPointSize(f.pointSize() + 5);
            f.setBold(true);
            name->setFont(f);
        }
        const std::string version = infoplist::bundleString("CFBundleShortVersionString").value_or("");
        // A build without a version says nothing of it rather than a placeholder.
        const QString versionLine =
            version.empty() ? QString() : QStringLiteral("Version %1\n\n").arg(QString::fromStdString(version));
        // With an empty version line the text simply starts at "Recovers"; otherwise the two line
        // breaks leave a blank line after the version.
        auto* lines = new QLabel(versionLine +
                                 QStringLiteral("Recovers deleted and lost files, photos and "
                                                "partitions.\nIt only ever reads the disks it recovers from.\n\n"
                                                "Free software under the GNU General Public License,\nversion 3 "
                                                "or any later version. It comes with no warranty."));
        lines->setObjectName(QStringLiteral("textFieldAboutDetails"));
        // Plain text keeps the line breaks as they are and stops a version string from being read
        // as markup.
        lines->setTextFormat(Qt::PlainText);
        lines->setAlignment(Qt::AlignCenter);
        rows->addWidget(lines);
        auto* close = new QPushButton(QStringLiteral("Close"));
        close->setObjectName(QStringLiteral("buttonCloseAbout"));
        close->setDefault(true);
        // close() hides the dialog, and the next opening shows the same contents again.
        connect(close, &QPushButton::clicked, about, &QDialog::close);
        rows->addWidget(close, 0, Qt::AlignCenter);
        rows->setContentsMargins(28, 22, 28, 22);
        rows->setSizeConstraint(QLayout::SetFixedSize); // the panel takes the size of its text
    }
    // Set before show(), because a change of modality has no effect on a window that is already
    // visible.
    about->setWindowModality(Qt::NonModal);
    about->show();
    // If the panel is already open behind another window, show() changes nothing; raising and
    // activating it brings it forward.
    about->raise();
    about->activateWindow();
}

// "index.html" becomes Manual/Vemlo Data Recovery/HTML/index.html under the resources folder. The
// page must be relative, since joining an absolute path would discard everything before it.
std::filesystem::path Vemlo_Recovery_SoftwareAppDelegate::manualPage(const std::string& page) {
    return bundle::resourcesPath() / kManualFolder / page;
}

// Made at the first request and kept, so the manual and support commands share one window. The
// callback reads services_.openUrl at the time of each call, and it holds this, so the window must
// not be used after the delegate is gone.
HelpWindow& Vemlo_Recovery_SoftwareAppDelegate::helpWindow() {
    if (!helpWindow_)
        helpWindow_ = std::make_unique<HelpWindow>(
            QUrl::fromLocalFile(QString::fromStdString(manualPage("index.html").string())),
            [this](const std::string& url) { return services_.openUrl(url); });
    return *helpWindow_;
}

// The file is tested before helpWindow() is called, so a missing page brings an alert and not an
// empty window. A folder of that name counts as missing too.
bool Vemlo_Recovery_SoftwareAppDelegate::showManualPage(const std::filesystem::path& page) {
    if (!QFileInfo(QString::fromStdString(page.string())).isFile()) {
        logging::logf("page not shown: %s is missing", page.c_str());
        runAlert("Page not found",
                 "The page could not be opened because it is missing from the program's files:\n" + page.string(),
                 "OK");
        return false;
    }
    helpWindow().showPage(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    return true;
}

void Vemlo_Recovery_SoftwareAppDelegate::help() {
    // The answer can be dropped, as showManualPage has already told the user of a missing page.
    showManualPage(manualPage("index.html"));
}

// Gives either the https address just as it was set, or a file URL for a page in the resources;
// openSupportPage tells the two apart by the scheme.
std::string Vemlo_Recovery_SoftwareAppDelegate::supportAddress() {
    // A setting of the installation: a web address (https only), or a page of the bundle's
    // resources named relative to them.
    std::string setting = infoplist::bundleString("supportUrl").value_or("");
    // This has to come before the tests below, because front() must not be called on an empty
    // string.
    if (setting.empty())
        setting = kDefaultSupportPage;
    const QUrl u(QString::fromStdString(setting));
    if (u.scheme() == QLatin1String("https"))
        return setting;
    // Other schemes, such as http or file, fall back to the default page. An absolute path would
    // replace the resources folder when joined, and ".." could climb out of it. The search is for
    // the bare characters, so a page called "a..b.html" is refused as well.
    if (!u.scheme().isEmpty() || setting.front() == '/' || setting.find("..") != std::string::npos) {
        logging::logf("supportUrl \"%s\" is neither an https address nor a page of the manual", setting.c_str());
        setting = kDefaultSupportPage;
    }
    return QUrl::fromLocalFile(QString::fromStdString((bundle::resourcesPath() / setting).string()))
        .toString()
        .toStdString();
}

void Vemlo_Recovery_SoftwareAppDelegate::openSupportPage() {
    const std::string address = supportAddress();
    const QUrl url(QString::fromStdString(address));
    // A page of the bundle goes to the help window and never to the browser; if it is missing,
    // showManualPage raises the alert.
    if (url.isLocalFile()) {
        showManualPage(url.toLocalFile().toStdString());
        return;
    }
    if (services_.openUrl(address))
        return;
    // Without a web browser the address is given to copy, over the manual's own support page.
    for (const char* page : {"support.html", "index.html"}) {
        // The first of the two pages that exists is shown. The file is tested here instead of
        // through showManualPage, which would raise an alert for each missing page.
        const std::filesystem::path local = manualPage(page);
        if (QFileInfo(QString::fromStdString(local.string())).isFile()) {
            helpWindow().showPage(QUrl::fromLocalFile(QString::fromStdString(local.string())));
            break;
        }
    }
    // Reached even when neither page was found, so the user still gets the address.
    helpWindow().showUnopened(url);
}

// ---- update check

void Vemlo_Recovery_SoftwareAppDelegate::checkForUpdateClicked(bool userAsked) {
    // userAsked is copied into the callback, so the answer may come after this method has
    // returned. When nothing newer is found, a check the user didn't ask for ends without a word.
    updateCheck_->checkForUpdate([this, userAsked](bool newer) {
        const std::string updater = infoplist::bundleString("updaterPath").value_or("");
        if (newer) {
            const int answer =
                runAlert("A newer version of Vemlo Mac Data Recovery is available", "Do you want to update",
                         "YES", std::string("NO"), std::nullopt, AlertButton::Alternate);
            // An answer of 0 leaves the program as it is. Otherwise the program quits, but only
            // once startUpdater reports success, so a failed start doesn't leave the user with
            // neither program nor updater.
            if (answer != 0 && launcher::startUpdater(updater))
                killApp();
            return;
        }
        if (!userAsked)
            return;
        // After a request by the user the updater is started even though nothing newer was
        // reported, and this program keeps running.
        if (!launcher::startUpdater(updater))
            runAlert("No updater", "No updater is installed with this copy of Vemlo Recovery Software.", "OK");
    });
}

void Vemlo_Recovery_SoftwareAppDelegate::killApp() {
    terminateApplication();
}
