/*
 * Checks the main window as it stands right after start-up, without scanning a drive. The fixture
 * points the image loader at the source tree's pictures, then each test builds the application
 * itself and looks controls up by object name through the window. From there the tests compare
 * texts, tool tips, enabled states and icons, send hover events straight to buttons, measure the
 * laid-out home screen, and paint the tabs and two dialogs into pixmaps. The order matters:
 * anything the application reads while starting, such as the image folder or the bundle's plist,
 * has to be in place before launch() or create() runs.
 */
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

#include <cstdlib>
#include <fstream>

#include "ShellFixture.h"
#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/PictureLabel.h"
#include "app/SignatureScreen.h"

namespace {

class WindowSetUp : public ShellFixture {
protected:
    // The base fixture is prepared first, and no window is built here. Each test calls launch() or
    // create() afterwards, so the folder set below is already known when the buttons and picture
    // labels load their images.
    void SetUp() override {
        ShellFixture::SetUp();
        images::setImageFolder(std::filesystem::path(VEMLO_SOURCE_DIR) / "resources/bundle/images");
    }
    // A label that does not exist gives "<missing>" instead of a null dereference, so a renamed
    // control fails the comparison under its own name and the remaining names are still checked.
    QString text(const char* name) {
        auto* l = window().control<QLabel>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
};

TEST_F(WindowSetUp, StartUpState) {
    launch();
    EXPECT_EQ(window().currentTabIdentifier(), "Main Screen");
    EXPECT_EQ(delegate->scanInfoFileExtension, "zsf");
    for (const char* name : {"markAllButton", "unmarkAllButton", "prevButton", "nextButton", "previewButton"})
        EXPECT_FALSE(window().control(name)->isEnabled()) << name;
    // These labels start as a single space, not as an empty string, so clearing one to "" at
    // start-up would fail here.
    for (const char* name : {"textFieldScanStartTime", "textFieldScanTimeElapsed", "textFieldMainScanStatus",
                             "textFieldScanForVolumesStartTime", "textFieldScanForVolumesTimeElapsed",
                             "textFieldETAValidityScan", "textFieldETAScanForVolumes", "textFieldPercentDone",
                             "textFieldSizeDone", "timeRemainingTextFieldForTree", "textFieldTotalData",
                             "textFieldMarkedData", "textFieldSavedData", "textFieldStatus", "findTextField",
                             "findTextFieldSelectedIndex", "findFTStatusTextField"})
        EXPECT_EQ(text(name), " ") << name;
    const std::pair<const char*, const char*> tips[] = {
        {"previewButton", "Press this button after selecting a file OR double click a file name\nOR hover the "
                          "mouse over a file name to see its tooltip."},
        {"markAllButton", "Mark All Found"},
        {"unmarkAllButton", "Unmark All Found"},
        {"prevButton", "Go To Previous (Found)"},
        {"nextButton", "Go To Next (Found)"},
        {"saveButton", "Save Selected Files"},
        {"stopSaveButton", "Abort Saving Files"},
        {"saveScanButton", "Helps in reloading data tree"},
    };
    // The tip is converted to std::string so that it is compared with the C string by content,
    // line breaks included.
    for (const auto& [name, tip] : tips)
        EXPECT_EQ(window().control(name)->toolTip().toStdString(), tip) << name;

    auto* speed = window().control<QLabel>("textFieldEstimatedRecoverySpeedStatic");
    EXPECT_EQ(speed->text(), "Estimated Recovery Speed");
    EXPECT_TRUE(speed->font().underline());
    EXPECT_EQ(speed->font().pointSize(), 13);
    EXPECT_EQ(window().control<QLineEdit>("findField")->placeholderText(), "Find");
    EXPECT_EQ(window().control<QLineEdit>("findFTSearchField")->placeholderText(),
              "Find (type e.g. mp3 and press return)");
    auto* stepper = window().control<QSpinBox>("stepperFT");
    EXPECT_FALSE(stepper->isEnabled());
    EXPECT_TRUE(stepper->wrapping());
    EXPECT_FALSE(window().control<QCheckBox>("rawSearchCheckBox")->isChecked());
    EXPECT_FALSE(window().control("buttonSigLoadFileTypes")->isEnabled());
    // isHidden() tells whether the button itself was hidden; isVisible() would also be false for a
    // button whose window or tab is merely not on screen.
    EXPECT_TRUE(window().control("buttonSigLoadFileTypes")->isHidden());
    EXPECT_EQ(window().control<QLabel>("textFieldHeadingDriveListTab")->textInteractionFlags(),
              Qt::NoTextInteraction);
    EXPECT_TRUE(window().control("buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab")->isEnabled());

    // The screens' pictures are there: no empty frame on the home or the partition screen.
    for (const char* view : {"imageViewMainScreen", "imageViewRecoverPartitions", "imageViewRecoverPartitionsImposed"})
        EXPECT_FALSE(window().control<PictureLabel>(view)->pixmap().isNull()) << view;
    EXPECT_EQ(delegate->initialWindowSize, window().size());
    EXPECT_FALSE(images::highlightImage().isNull());
    EXPECT_FALSE(gRatingImages[0].isNull());
    EXPECT_FALSE(gDeletedOverlayImage.isNull());
}

TEST_F(WindowSetUp, HoverButtonsGetTheirImagesIdentifiersAndLeaveRules) {
    launch();
    struct Row {
        const char* button;
        // Prefix of the two image names: "rf" stands for "rf-normal" and "rf-hover". Several
        // buttons may share one prefix, as the "home2" and "help" rows do.
        const char* images;
        // Expected buttonID(). The numbers 1 to 12 also decide below whether groupEntered is
        // expected; the help buttons all carry 0.
        int32_t id;
        // True when the normal image must come back as the mouse leaves; false when the hover
        // image stays.
        bool resetOnLeave;
    };
    const Row rows[] = {
        {"buttonRecoverFiles", "rf", 1, false},
        {"buttonRecoverPhotos", "rp", 2, false},
        {"buttonRecoverPartitionAndDrives", "rpd", 3, false},
        {"buttonRecoverFilesFast", "ffr", 4, false},
        {"buttonRecoverFilesAdvanced", "afr", 5, false},
        {"buttonBackToMainScreenFromFileRecoveryTab", "home", 6, false},
        {"buttonRecoverPhotosFast", "fpr", 7, false},
        {"buttonRecoverPhotosAdvanced", "apr", 8, false},
        {"buttonBackToMainScreenFromPhotoRecoveryTab", "home", 9, false},
        {"buttonRecoverPartitionAndDrivesFast", "pr", 10, false},
        {"buttonRecoverPartitionAndDrivesAdvanced", "frr", 11, false},
        {"buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab", "home", 12, false},
        {"buttonGoToHomeFromDrivesListTab", "home2", 13, true},
        {"buttonGoToHomeFromSignaturesTab", "home2", 14, true},
        {"buttonGoToHomeFromRawSliderTab", "home2", 15, true},
        {"buttonGoToHomeFromTreeTab", "home2", 16, true},
        {"buttonGoToHomeFromPTListTab", "home2", 17, true},
        {"buttonGoToHomeFromPTScanListTab", "home2", 18, true},
        {"buttonGoToHomeFromTreeScanModeTab", "home2", 19, true},
        {"buttonHelpDriveListTab", "help", 0, true},
        {"buttonHelpSignaturesTab", "help", 0, true},
        {"buttonHelpRawSliderTab", "help", 0, true},
        {"buttonHelpTreeTab", "help", 0, true},
        {"buttonHelpPTListTab", "help", 0, true},
        {"buttonHelpPTScanListTab", "help", 0, true},
        {"buttonHelpTreeScanModeTab", "help", 0, true},
        {"buttonHelpProgressTab", "help", 0, true},
        {"buttonHelpPTScanProgTab", "help", 0, true},
    };
    // sendEvent() delivers at once and leaves ownership with the caller, so these two stack
    // objects can serve every row.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QEvent leave(QEvent::Leave);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        auto* b = window().control<HoverButton>(r.button);
        ASSERT_NE(b, nullptr);
        // Icons are compared by cacheKey(), which copies of one QIcon share. Two icons built
        // separately from the same picture would have different keys, so the test relies on
        // images::icon() handing out the same icon for the same name.
        const QIcon normal = images::icon(QString::fromLatin1(r.images) + "-normal");
        const QIcon hover = images::icon(QString::fromLatin1(r.images) + "-hover");
        // Null icons all have the key 0, so without this check a missing picture could compare
        // equal to a button that has no icon.
        ASSERT_FALSE(normal.isNull());
        EXPECT_EQ(b->icon().cacheKey(), normal.cacheKey());
        EXPECT_EQ(b->buttonID(), r.id);
        EXPECT_EQ(b->resetImageWhenNotHovering(), r.resetOnLeave);
        // A new spy for each row starts from zero, so the count belongs to this button's single
        // enter event.
        QSignalSpy entered(b, &HoverButton::groupEntered);
        QCoreApplication::sendEvent(b, &enter);
        EXPECT_EQ(b->icon().cacheKey(), hover.cacheKey());
        // Only the task screens' buttons tell their screen to change its picture.
        EXPECT_EQ(entered.count(), r.id >= 1 && r.id <= 12 ? 1 : 0);
        QCoreApplication::sendEvent(b, &leave);
        // For "buttonGoToHomeFromTreeTab" the key must be that of "home2-normal" again, while
        // "buttonRecoverFiles" must still show "rf-hover".
        EXPECT_EQ(b->icon().cacheKey(), (r.resetOnLeave ? normal : hover).cacheKey());
    }
    // A help button changes only its own image.
    auto* help = window().control<HoverButton>("buttonHelpDriveListTab");
    auto* otherHelp = window().control<HoverButton>("buttonHelpSignaturesTab");
    // The loop above ended with a leave event for each help button, so both of these start from
    // the normal image.
    QCoreApplication::sendEvent(help, &enter);
    EXPECT_EQ(help->icon().cacheKey(), images::icon("help-hover").cacheKey());
    EXPECT_EQ(otherHelp->icon().cacheKey(), images::icon("help-normal").cacheKey());
}

TEST_F(WindowSetUp, HomeScreenIsLaidOutAsChoicesBesideAPicture) {
    launch();
    window().show();
    // Geometry is settled by the layout once the window is shown and its pending events have run;
    // sizes read earlier could be defaults.
    QCoreApplication::processEvents();
    auto* files = window().control<QWidget>("buttonRecoverFiles");
    auto* photos = window().control<QWidget>("buttonRecoverPhotos");
    auto* picture = window().control<QWidget>("imageViewMainScreen");
    // The choices stand in a column beside the picture, not across the whole window.
    EXPECT_LT(files->width(), window().width() / 2);
    // The top left corners are mapped to window coordinates because the widgets may have different
    // parents, whose own coordinates could not be compared.
    EXPECT_GT(photos->mapTo(&window(), QPoint()).y(), files->mapTo(&window(), QPoint()).y());
    EXPECT_LT(picture->mapTo(&window(), QPoint()).x(), files->mapTo(&window(), QPoint()).x());
    EXPECT_GT(picture->height(), 200);
}

// Pictures of every screen, for the eye, when VEMLO_SCREENSHOT_DIR names a folder.
TEST_F(WindowSetUp, ScreensDrawWithoutWarnings) {
    launch();
    window().show();
    const char* folder = std::getenv("VEMLO_SCREENSHOT_DIR");
    for (const QString& id : MainWindow::tabIdentifiers()) {
        window().selectTabViewItemWithIdentifier(id);
        // Lets the layout and paint events of the newly selected tab run before it is grabbed.
        QCoreApplication::processEvents();
        const QPixmap shot = window().grab();
        EXPECT_FALSE(shot.isNull()) << id.toStdString();
        // An unset or empty variable saves nothing, and the null check must come first. Spaces
        // become hyphens in the file name, so "Main Screen" is saved as "Main-Screen.png".
        if (folder && *folder)
            shot.save(QDir(QString::fromLocal8Bit(folder)).filePath(QString(id).replace(' ', '-') + ".png"));
    }
    // Both dialogs are opened before the loop, which then merely finds them by name, expects them
    // visible and grabs them.
    delegate->displayAboutPanel();
    delegate->signatureScreen().addNewSig();
    for (const char* name : {"windowAboutPanel", "newSigWindow"}) {
        QDialog* panel = window().sheet(name);
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->isVisible()) << name;
        const QPixmap shot = panel->grab();
        EXPECT_FALSE(shot.isNull()) << name;
        if (folder && *folder)
            shot.save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name) + ".png"));
    }
    // The About panel is as large as its text asks, no larger.
    QDialog* about = window().sheet("windowAboutPanel");
    EXPECT_EQ(about->size(), about->sizeHint());
}

} // namespace

namespace {

TEST_F(WindowSetUp, AboutShowsNameVersionAndLicense) {
    // The temporary stream is flushed and closed at the end of this statement, so the whole plist
    // is on disk before create() builds the application. The made-up version 4.5.6 shows that the
    // panel's text comes from this file.
    std::ofstream(dir / "Vemlo Recovery Software.app/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleShortVersionString</key><string>4.5.6</string></dict></plist>\n";
    create();
    delegate->displayAboutPanel();
    EXPECT_EQ(window().control<QLabel>("textFieldAbout")->text(), "Vemlo Recovery Software");
    const QString details = window().control<QLabel>("textFieldAboutDetails")->text();
    EXPECT_TRUE(details.startsWith("Version 4.5.6")) << details.toStdString();
    EXPECT_TRUE(details.contains("GNU General Public License")) << details.toStdString();
    delegate->displayAboutPanel(); // shown again, laid out once
    // findChildren() searches the whole dialog, so a second set of labels added by the repeated
    // call would make the count 2.
    EXPECT_EQ(window().sheet("windowAboutPanel")->findChildren<QLabel*>("textFieldAboutDetails").size(), 1);
}

} // namespace
