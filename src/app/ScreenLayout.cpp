/*
 * Rearranges the controls of an existing main window into pages and dialog sheets, and gives them
 * their texts, shapes and sizes. layOutScreens is the way in: it installs one style sheet, runs
 * the Layouter steps page by page, then makes the choice cards equally wide. Each step looks its
 * controls up by name in the window, throws away the page's old layout and builds a new one,
 * creating the captions and frames it needs on the way. The window's controls must therefore exist
 * beforehand, and a control that is not found is mostly just left out of its row. The style sheet
 * and the steps are tied together by the dynamic properties card, small and role, whose values
 * must match the selectors in kStyle.
 */
#include "app/ScreenLayout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/MainWindow.h"
#include "app/PictureLabel.h"
#include "app/ProgressIndicator.h"

namespace {

// Colours come from the palette (light or dark desktop alike); only shapes are fixed here.
const char* const kStyle = R"(
QPushButton[card="true"] {
    text-align: left;
    padding: 10px 16px;
    border: 1px solid palette(mid);
    border-radius: 10px;
    background: palette(base);
    color: palette(text);
}
QPushButton[card="true"]:hover {
    border: 2px solid palette(highlight);
    background: palette(alternate-base);
}
QPushButton[card="true"]:pressed { background: palette(midlight); }
HoverButton[small="true"] {
    text-align: left;
    padding: 4px 10px;
    border: 1px solid transparent;
    border-radius: 6px;
    background: transparent;
    color: palette(button-text);
}
HoverButton[small="true"]:hover { border: 1px solid palette(mid); background: palette(button); }
QLabel[role="title"] { font-size: 20pt; font-weight: 600; }
QLabel[role="heading"] { font-size: 14pt; font-weight: 600; }
QLabel[role="caption"] { color: palette(placeholder-text); }
QFrame[role="panel"] { border: 1px solid palette(mid); border-radius: 8px; background: palette(base); }
QFrame[role="panel"] QLabel { background: transparent; }
QFrame[role="picture"] { border: 1px solid palette(mid); border-radius: 12px; background: palette(base); }
)";

// Holds the shared building blocks (fresh layouts, labels, cards, command rows, pictures) and the
// layOut methods that use them for groups of screens. It keeps no state besides the reference to
// the window, so its methods can be const although they change the widgets they look up.
class Layouter {
public:
    // Keeps a reference only, so the window has to outlive this object; layOutScreens uses it as a
    // local for the length of one call.
    explicit Layouter(MainWindow& w) : w_(w) {}

    // The lookup by name that the other methods rest on. Callers test the result, or pass it
    // through qobject_cast, which turns null into null, so an absent control and one of another
    // type are skipped in the same way.
    QWidget* c(const char* name) const { return w_.control(QString::fromLatin1(name)); }

    // The page emptied of its old arrangement; its controls stay its children.
    QVBoxLayout* freshPage(const char* id, int spacing = 10) const {
        // Pages are sought among the controls first and then below the tab view by object name.
        // One of the two must yield a page, because its layout is read right afterwards.
        QWidget* page = w_.control(QString::fromLatin1(id));
        if (!page)
            page = w_.tabView()->findChild<QWidget*>(QString::fromLatin1(id));
        // The old layout has to be gone first: Qt refuses to install a second layout on a widget
        // that already has one. Deleting a layout does not delete the widgets it managed, so the
        // controls survive to be placed again, and a page without a layout gives a null pointer,
        // for which nothing is deleted.
        std::unique_ptr<QLayout>(page->layout()).reset();
        auto* rows = new QVBoxLayout(page);
        rows->setContentsMargins(24, 18, 24, 16);
        rows->setSpacing(spacing);
        return rows;
    }
    // The counterpart of freshPage for dialogs: it drops the old layout, then sets title and
    // minimum width and returns an empty column. The sheet must exist, so callers ask w_.sheet for
    // it before they come here.
    QVBoxLayout* freshSheet(const char* name, const QString& title, int minWidth) const {
        QDialog* sheet = w_.sheet(QString::fromLatin1(name));
        std::unique_ptr<QLayout>(sheet->layout()).reset();
        sheet->setWindowTitle(title);
        sheet->setMinimumWidth(minWidth);
        auto* rows = new QVBoxLayout(sheet);
        rows->setContentsMargins(20, 18, 20, 16);
        rows->setSpacing(10);
        return rows;
    }

    // Makes a label without a parent; it gets one when the layout it is added to belongs to a
    // widget. The object name makes it findable, and role picks a rule of kStyle such as "heading"
    // or "caption". With a null role no property is set and the label keeps the default look.
    static QLabel* label(const QString& text, const char* name, const char* role = nullptr) {
        auto* l = new QLabel(text);
        l->setObjectName(QString::fromLatin1(name));
        // QLabel otherwise guesses from the content whether a text is rich text. Fixing the format
        // shows characters such as < and & as they are.
        l->setTextFormat(Qt::PlainText);
        if (role)
            l->setProperty("role", QString::fromLatin1(role));
        return l;
    }

    // The heading of a screen: a title and a line under it.
    void heading(QVBoxLayout* rows, const QString& title, const QString& line, const char* name) const {
        rows->addWidget(label(title, name, "heading"));
        if (!line.isEmpty()) {
            // The second label's name is derived from the first: "labelPTListHeading" gives
            // "labelPTListHeadingDetail". The temporary byte array lives until the end of this
            // statement, and label copies the characters into a QString, so no pointer to it is
            // kept.
            QLabel* under = label(line, (QByteArray(name) + "Detail").constData(), "caption");
            under->setWordWrap(true);
            rows->addWidget(under);
        }
    }

    // A row of commands: the home and help buttons on the left, the named buttons on the right.
    QHBoxLayout* commandRow(std::initializer_list<const char*> left, std::initializer_list<const char*> right) const {
        // The row has no parent yet; the caller passes it to addLayout of the page's column, which
        // takes ownership of it and gives the buttons their place on the page.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (const char* name : left)
            if (QWidget* b = c(name))
                row->addWidget(b);
        // The stretch takes up the spare width and so holds the two groups apart at the opposite
        // edges, even when one of them is empty.
        row->addStretch(1);
        // Only push buttons are accepted on this side, unlike the left one, which takes any
        // widget. The common minimum of 96 keeps buttons with short texts from looking uneven; a
        // longer text still widens its button.
        for (const char* name : right)
            if (auto* b = qobject_cast<QPushButton*>(c(name))) {
                b->setMinimumWidth(96);
                row->addWidget(b);
            }
        return row;
    }

    void smallHover(const char* name, const QString& text) const {
        if (auto* b = qobject_cast<HoverButton*>(c(name))) {
            b->setText(text);
            // A style sheet compares properties as text, and the boolean true becomes "true",
            // which is what HoverButton[small="true"] in kStyle asks for. The property card works
            // the same way.
            b->setProperty("small", true);
            b->setIconSize(QSize(22, 22));
            // Tab still reaches the button, but a click does not take the keyboard focus from the
            // control that has it.
            b->setFocusPolicy(Qt::TabFocus);
            b->setCursor(Qt::PointingHandCursor);
        }
    }

    // Turns an existing push button into a large choice with a title line and a detail line. The
    // icon itself is not touched, only its size. The minimum width set here is also the input of
    // the last step of layOutScreens, which widens the cards to the largest of them.
    void card(const char* name, const QString& title, const QString& detail) const {
        if (auto* b = qobject_cast<QPushButton*>(c(name))) {
            b->setText(title + QLatin1Char('\n') + detail);
            b->setProperty("card", true);
            b->setIconSize(QSize(56, 56));
            // Never narrower than its longer line: the icon, the padding and the text whole.
            const QFontMetrics metrics(b->font());
            const int text = std::max(metrics.horizontalAdvance(title), metrics.horizontalAdvance(detail));
            b->setMinimumSize(std::max(340, text + 56 + 2 * 16 + 24), 84);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            b->setCursor(Qt::PointingHandCursor);
        }
    }

    // The picture of a task screen: the background filling a framed area, the task's picture
    // whole over its middle.
    QWidget* picture(const char* background, const char* imposed) const {
        // Resolves the two names and hands over to the overload below. The names are compared by
        // content through QByteArray, as comparing two const char pointers would compare
        // addresses. Only the home screen's background asks for the welcome text.
        return picture(qobject_cast<PictureLabel*>(c(background)), qobject_cast<PictureLabel*>(c(imposed)),
                       QByteArray(background) == "imageViewMainScreen");
    }
    // Builds the frame from labels already at hand, which lets the scan mode page pass pictures it
    // has just created. Either pointer may be null, in which case that layer is missing and the
    // frame keeps its size all the same.
    QWidget* picture(PictureLabel* bg, PictureLabel* top, bool welcomeText) const {
        auto* frame = new QFrame;
        if (bg)
            frame->setObjectName(bg->objectName() + QStringLiteral("Frame"));
        frame->setProperty("role", QStringLiteral("picture"));
        auto* grid = new QGridLayout(frame);
        // One pixel all round, matching the 1px border that kStyle gives a frame with the role
        // "picture".
        grid->setContentsMargins(1, 1, 1, 1);
        if (bg) {
            bg->setMode(PictureLabel::Mode::Fill);
            // Background, welcome text and task picture share cell (0, 0) and so lie on top of
            // each other. The order of the additions matters: a widget that comes to a new parent
            // is placed above its siblings, so the background has to go in first and the task
            // picture last.
            grid->addWidget(bg, 0, 0);
        }
        if (welcomeText) {
            // The home picture's own words until a choice is pointed at; the choice's picture
            // then covers them. The picture is light whatever the desktop's colours, so its text
            // is dark.
            auto* welcome = new QLabel(QStringLiteral(
                "<div style='color:#1d3557'><p style='font-size:20pt; font-weight:600'>Recover what was lost</p>"
                "<p style='font-size:12pt'>Files, photos and whole partitions<br>from disks, memory cards and "
                "disk images</p><p style='font-size:10pt'>Point at a task to see what it does.</p></div>"));
            welcome->setObjectName(QStringLiteral("labelMainScreenWelcome"));
            welcome->setTextFormat(Qt::RichText); // our own text, no name from a disk
            welcome->setAlignment(Qt::AlignCenter);
            // Mouse events pass through the text to what lies beneath it, so the label does not
            // get in the way of pointing at the picture.
            welcome->setAttribute(Qt::WA_TransparentForMouseEvents);
            grid->addWidget(welcome, 0, 0);
        }
        if (top) {
            top->setMode(PictureLabel::Mode::Fit);
            // Keeps the task's picture 28 pixels away from the edges of the frame, while the
            // background has no such inset and reaches out to the border.
            top->setContentsMargins(28, 28, 28, 28);
            grid->addWidget(top, 0, 0);
        }
        frame->setMinimumSize(380, 300);
        frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return frame;
    }

    // Home and task screens: title and question over the picture and a column of choices.
    void taskScreen(const char* id, const QString& title, const QString& question, const char* background,
                    const char* imposed, std::initializer_list<const char*> choices, const char* home,
                    const char* nameTitle, const QString& hint = {}) const {
        // The spacing of 14 and the margins set next replace the tighter ones used for the list
        // pages. freshPage has to come first, as it removes the old layout that may still manage
        // the choices.
        QVBoxLayout* rows = freshPage(id, 14);
        rows->setContentsMargins(28, 22, 28, 20);
        rows->addWidget(label(title, nameTitle, "title"));
        auto* body = new QHBoxLayout;
        body->setSpacing(24);
        // The stretch factors 5 here and 4 for the column below share out the width: of 900 spare
        // pixels, the picture would get about 500 and the choices 400, as far as their minimum
        // sizes allow.
        body->addWidget(picture(background, imposed), 5);
        auto* column = new QVBoxLayout;
        column->setSpacing(12);
        // The names of the further labels grow from nameTitle: "labelRecoverFilesTitle" leads to
        // "labelRecoverFilesTitleQuestion" and "labelRecoverFilesTitleFooter", with
        // "labelRecoverFilesTitleHint" only if there is a hint. Titles that are unique per screen
        // keep these names unique as well.
        column->addWidget(label(question, (QByteArray(nameTitle) + "Question").constData(), "heading"));
        for (const char* name : choices)
            if (QWidget* b = c(name))
                column->addWidget(b);
        if (!hint.isEmpty()) {
            QLabel* l = label(hint, (QByteArray(nameTitle) + "Hint").constData(), "caption");
            l->setWordWrap(true);
            column->addSpacing(6);
            column->addWidget(l);
        }
        // Pushes the choices to the top and the home button, where there is one, to the bottom of
        // the column.
        column->addStretch(1);
        // The main screen passes null, since it is home itself. The null test has to stand before
        // the lookup, because c builds a string from the name.
        if (home)
            if (QWidget* b = c(home))
                column->addWidget(b, 0, Qt::AlignLeft);
        body->addLayout(column, 4);
        rows->addLayout(body, 1);
        QLabel* foot = label(QStringLiteral("Disks are only read, never written: recovered files go to a "
                                            "folder you choose on another disk."),
                             (QByteArray(nameTitle) + "Footer").constData(), "caption");
        foot->setWordWrap(true);
        rows->addWidget(foot);
    }

    // Sets up the main screen by itself and the three task screens from a table, as those differ
    // only in names and texts. Cards are labelled and sized by card and then placed by taskScreen,
    // which finds them again by the same names.
    void layOutHomeAndTasks() const {
        card("buttonRecoverFiles", QStringLiteral("Recover Files"),
             QStringLiteral("Deleted or lost documents, archives and more"));
        card("buttonRecoverPhotos", QStringLiteral("Recover Photos"),
             QStringLiteral("Photos, music and videos from cards and disks"));
        card("buttonRecoverPartitionAndDrives", QStringLiteral("Recover Partitions and Drives"),
             QStringLiteral("Lost, deleted or reformatted partitions"));
        taskScreen("Main Screen", QStringLiteral("Vemlo Recovery Software"),
                   QStringLiteral("What would you like to recover?"), "imageViewMainScreen",
                   "imageViewMainScreenImposed",
                   {"buttonRecoverFiles", "buttonRecoverPhotos", "buttonRecoverPartitionAndDrives"}, nullptr,
                   "labelMainScreenTitle",
                   QStringLiteral("Each task offers a fast search and an advanced one. Results can be "
                                  "browsed, previewed and saved, and a search can be kept as a session to "
                                  "open again later."));

        struct Choice {
            const char* name;
            const char* title;
            const char* detail;
        };
        // One row describes one screen: id is the page given to freshPage, fast and advanced are
        // its two cards in the order they appear, home is the button back, and nameTitle is the
        // stem of the label names. The members are plain string pointers, so the table can be
        // constexpr.
        struct TwoWayTask {
            const char* id;
            const char* title;
            const char* background;
            const char* imposed;
            Choice fast;
            Choice advanced;
            const char* home;
            const char* nameTitle;
        };
        static constexpr TwoWayTask kTasks[] = {
            {"Recover Files", "Recover Files", "imageViewRecoverFiles", "imageViewRecoverFilesImposed",
             {"buttonRecoverFilesFast", "Fast File Recovery", "Reads the volume's records of deleted files"},
             {"buttonRecoverFilesAdvanced", "Advanced File Recovery", "Also searches for the signatures of file types"},
             "buttonBackToMainScreenFromFileRecoveryTab", "labelRecoverFilesTitle"},
            {"Recover Photos", "Recover Photos", "imageViewRecoverPhotos", "imageViewRecoverPhotosImposed",
             {"buttonRecoverPhotosFast", "Fast Photo Recovery", "Photos, music and videos a volume still lists"},
             {"buttonRecoverPhotosAdvanced", "Advanced Photo Recovery",
              "Searches a whole disk for photos, audio and video"},
             "buttonBackToMainScreenFromPhotoRecoveryTab", "labelRecoverPhotosTitle"},
            {"Recover Partitions", "Recover Partitions and Drives", "imageViewRecoverPartitions",
             "imageViewRecoverPartitionsImposed",
             {"buttonRecoverPartitionAndDrivesFast", "Partition Recovery",
              "From the partition map, or lost ones found on the disk"},
             {"buttonRecoverPartitionAndDrivesAdvanced", "Formatted / Reformatted Recovery",
              "A deep scan of a volume formatted again"},
             "buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab", "labelRecoverPartitionsTitle"},
        };
        // For the first row this labels buttonRecoverFilesFast and buttonRecoverFilesAdvanced as
        // cards, gives the home button its small look and builds the page "Recover Files" with
        // both cards in its column. No hint is passed, so the screen has none.
        for (const TwoWayTask& t : kTasks) {
            for (const Choice& choice : {t.fast, t.advanced})
                card(choice.name, QString::fromUtf8(choice.title), QString::fromUtf8(choice.detail));
            smallHover(t.home, QStringLiteral("Home"));
            taskScreen(t.id, QString::fromUtf8(t.title), QStringLiteral("Choose how to search"), t.background,
                       t.imposed, {t.fast.name, t.advanced.name}, t.home, t.nameTitle);
        }
    }

    // Arranges the pages on which a disk, partition or volume is chosen, the page of the running
    // partition search and the choice of scan mode. Each block stands on its own and can be moved,
    // but the small look of the home and help buttons is set first for them together, including
    // those of pages built by the methods further down.
    void layOutLists() const {
        // The button of the Tree tab gets the look here although this class does not rearrange
        // that page. The two progress pages are not in this list, as their command rows offer only
        // help and stop.
        for (const char* name : {"buttonGoToHomeFromDrivesListTab", "buttonGoToHomeFromSignaturesTab",
                                 "buttonGoToHomeFromRawSliderTab", "buttonGoToHomeFromPTListTab",
                                 "buttonGoToHomeFromPTScanListTab", "buttonGoToHomeFromTreeScanModeTab",
                                 "buttonGoToHomeFromTreeTab"})
            smallHover(name, QStringLiteral("Home"));
        for (const char* name : {"buttonHelpDriveListTab", "buttonHelpSignaturesTab", "buttonHelpRawSliderTab",
                                 "buttonHelpTreeTab", "buttonHelpPTListTab", "buttonHelpPTScanListTab",
                                 "buttonHelpTreeScanModeTab", "buttonHelpProgressTab", "buttonHelpPTScanProgTab"})
            smallHover(name, QStringLiteral("Help"));

        {
            QVBoxLayout* rows = freshPage("Drives List");
            if (auto* h = qobject_cast<QLabel*>(c("textFieldHeadingDriveListTab"))) {
                h->setProperty("role", QStringLiteral("heading"));
                // A text that is already set stays; the default only fills an empty heading.
                if (h->text().isEmpty())
                    h->setText(QStringLiteral("Please select disk / volume to continue..."));
                rows->addWidget(h);
            }
            QLabel* hint = label(QStringLiteral("A disk image becomes a disk with: losetup -r -P -f image.img. "
                                                "Reading a disk needs read access to its device."),
                                 "labelDrivesListHint", "caption");
            hint->setWordWrap(true);
            rows->addWidget(hint);
            if (QWidget* t = c("tableViewDrives"))
                rows->addWidget(t, 1);
            rows->addLayout(commandRow({"buttonGoToHomeFromDrivesListTab", "buttonHelpDriveListTab"},
                                       {"buttonRefreshDrivesList", "backButtonInDrivesListTab",
                                        "nextButtonInDrivesList"}));
        }
        {
            QVBoxLayout* rows = freshPage("PT list");
            heading(rows, QStringLiteral("Please select partition to continue..."),
                    QStringLiteral("The partitions of the disk's partition map. Tick the box to search the "
                                   "whole disk for lost partitions instead."),
                    "labelPTListHeading");
            if (QWidget* t = c("tableViewPTList"))
                rows->addWidget(t, 1);
            if (QWidget* box = c("buttonPTListCheckBoxScanForVolumes"))
                rows->addWidget(box);
            rows->addLayout(commandRow({"buttonGoToHomeFromPTListTab", "buttonHelpPTListTab"},
                                       {"ptListBackButton", "buttonPTListNext"}));
        }
        {
            QVBoxLayout* rows = freshPage("PT scan prog");
            heading(rows, QStringLiteral("Searching the disk for lost partitions..."), QString(),
                    "labelPTScanProgHeading");
            // Three pairs of caption and value lie side by side in columns 0 to 5. The captions
            // are added even where the value control is absent, so the remaining pairs keep their
            // columns.
            auto* grid = new QGridLayout;
            grid->setHorizontalSpacing(12);
            grid->addWidget(label(QStringLiteral("Started:"), "labelPTScanStartCaption", "caption"), 0, 0);
            if (QWidget* w = c("textFieldScanForVolumesStartTime"))
                grid->addWidget(w, 0, 1);
            grid->addWidget(label(QStringLiteral("Time elapsed:"), "labelPTScanElapsedCaption", "caption"), 0, 2);
            if (QWidget* w = c("textFieldScanForVolumesTimeElapsed"))
                grid->addWidget(w, 0, 3);
            grid->addWidget(label(QStringLiteral("Time remaining:"), "labelPTScanETACaption", "caption"), 0, 4);
            if (QWidget* w = c("textFieldETAScanForVolumes"))
                grid->addWidget(w, 0, 5);
            // The last value takes the spare width, which keeps the pairs together at the left
            // instead of spreading them over the page.
            grid->setColumnStretch(5, 1);
            rows->addLayout(grid);
            if (QWidget* p = c("progressIndicatorScanForVolumes"))
                rows->addWidget(p);
            auto* validity = new QHBoxLayout;
            if (QWidget* w = c("pleaseWaitForValidatingVolumeTextField"))
                validity->addWidget(w, 1);
            if (QWidget* w = c("textFieldETAValidityScan"))
                validity->addWidget(w);
            rows->addLayout(validity);
            if (auto* p = qobject_cast<ProgressIndicator*>(c("progressIndicatorScanForVolumesValidityScan"))) {
                // The check of a found volume shows busy while it runs, and nothing in between.
                p->setIndeterminate(true);
                // With this the indicator disappears between two checks.
                p->setDisplayedWhenStopped(false);
                rows->addWidget(p);
            }
            auto* found = new QHBoxLayout;
            found->addWidget(label(QStringLiteral("Volumes found:"), "labelPTScanFoundCaption", "caption"));
            if (QWidget* w = c("textFieldNumFoundVolumes"))
                found->addWidget(w, 1);
            rows->addLayout(found);
            if (QWidget* t = c("tableViewScanForVolumes"))
                rows->addWidget(t, 1);
            rows->addLayout(commandRow({"buttonHelpPTScanProgTab"}, {"buttonStopScanForVolumes"}));
        }
        {
            QVBoxLayout* rows = freshPage("PT scan list");
            heading(rows, QStringLiteral("Please select a found volume to continue..."),
                    QStringLiteral("Volumes found on the disk, with how sure the search is of each."),
                    "labelPTScanListHeading");
            if (QWidget* t = c("tableViewScanPTList"))
                rows->addWidget(t, 1);
            rows->addLayout(commandRow({"buttonGoToHomeFromPTScanListTab", "buttonHelpPTScanListTab"},
                                       {"ptScanListBackButton", "buttonPTScanListNext"}));
        }
        {
            QVBoxLayout* rows = freshPage("Tree scan mode", 14);
            rows->setContentsMargins(28, 22, 28, 16);
            rows->addWidget(label(QStringLiteral("Scan the Partition"), "labelTreeScanModeTitle", "title"));
            auto* body = new QHBoxLayout;
            body->setSpacing(24);
            // This page gets its two pictures here instead of by name. They have no parent until
            // picture adds them to the grid of its frame, which then owns them. picture also sets
            // the mode of both, whatever they were created with.
            auto* bg = new PictureLabel(PictureLabel::Mode::Fill);
            bg->setObjectName(QStringLiteral("imageViewTreeScanMode"));
            bg->setPixmap(QPixmap::fromImage(images::named(QStringLiteral("wizard2"), 2.0)));
            auto* top = new PictureLabel;
            top->setObjectName(QStringLiteral("imageViewTreeScanModeImposed"));
            top->setPixmap(QPixmap::fromImage(images::named(QStringLiteral("Partition_Recovery_hover"), 2.0)));
            body->addWidget(picture(bg, top, false), 5);
            auto* column = new QVBoxLayout;
            column->setSpacing(12);
            column->addWidget(label(QStringLiteral("Choose how to scan"), "labelTreeScanModeQuestion", "heading"));
            // Going through card also includes these two buttons in the common width that
            // layOutScreens works out at the end, so this has to happen before that step.
            card("buttonTreeScanModeStdScan", QStringLiteral("Normal Scan"),
                 QStringLiteral("Its folders and files, deleted entries too. Quick."));
            card("buttonTreeScanModeAdvScan", QStringLiteral("Advanced Scan"),
                 QStringLiteral("Also damaged and lost folder records. Slower."));
            // card sets an icon size but no icon, so the two buttons get their icons separately.
            const std::pair<const char*, const char*> icons[] = {{"buttonTreeScanModeStdScan", "ffr-normal"},
                                                                 {"buttonTreeScanModeAdvScan", "afr-normal"}};
            for (const auto& [name, icon] : icons)
                if (auto* b = qobject_cast<QPushButton*>(c(name)))
                    b->setIcon(images::icon(QString::fromLatin1(icon)));
            for (const char* name : {"buttonTreeScanModeStdScan", "buttonTreeScanModeAdvScan"})
                if (QWidget* b = c(name))
                    column->addWidget(b);
            column->addStretch(1);
            body->addLayout(column, 4);
            rows->addLayout(body, 1);
            rows->addLayout(commandRow({"buttonGoToHomeFromTreeScanModeTab", "buttonHelpTreeScanModeTab"},
                                       {"buttonTreeScanModeBack"}));
        }
    }

    // Builds the page of file types from top to bottom: search field, list, editing buttons,
    // figures and commands. The list has the only stretch factor among the rows and so takes the
    // spare height.
    void layOutSignatures() const {
        QVBoxLayout* rows = freshPage("Signatures", 8);
        heading(rows, QStringLiteral("Choose the file types to search for"),
                QStringLiteral("Each marked type is looked for by its signature in the area searched. Fewer "
                               "types make the search faster."),
                "labelSignaturesHeading");
        auto* find = new QHBoxLayout;
        if (auto* f = qobject_cast<QLineEdit*>(c("findFTSearchField"))) {
            f->setMinimumWidth(280);
            find->addWidget(f);
        }
        if (QWidget* s = c("stepperFT"))
            find->addWidget(s);
        if (QWidget* s = c("findFTStatusTextField"))
            find->addWidget(s, 1);
        rows->addLayout(find);
        if (QWidget* o = c("outlineViewSig"))
            rows->addWidget(o, 1);

        auto* edit = new QHBoxLayout;
        edit->setSpacing(6);
        for (const char* name : {"buttonSigSelectAll", "buttonSigDeselectAll", "buttonSigAddFileType",
                                 "buttonRemoveFileType", "buttonSigLoadFileTypes"})
            if (QWidget* b = c(name))
                edit->addWidget(b);
        edit->addStretch(1);
        if (QWidget* box = c("rawSearchCheckBox"))
            edit->addWidget(box);
        rows->addLayout(edit);

        auto* figures = new QGridLayout;
        figures->setHorizontalSpacing(16);
        // Counts only the figures found, so a missing one leaves no gap. With three found, they
        // fill columns 0 to 2, col ends at 3, the empty column 3 stretches and the speed display
        // goes into column 4; with two found, both move one to the left.
        int col = 0;
        for (const char* name : {"textFieldNumMarkedUnmarkedSig", "textFieldNumTotalSig", "textFieldNumTotalSigCategories"})
            if (QWidget* w = c(name))
                figures->addWidget(w, 0, col++);
        figures->setColumnStretch(col, 1);
        auto* speed = new QVBoxLayout;
        speed->setSpacing(2);
        if (auto* l = qobject_cast<QLabel*>(c("textFieldEstimatedRecoverySpeedStatic")))
            speed->addWidget(l);
        if (QWidget* bar = c("imageViewSigSpeedGradient")) {
            // A fixed size keeps the bar from being stretched or squeezed by the layout around it.
            bar->setFixedSize(240, 16);
            speed->addWidget(bar);
        }
        figures->addLayout(speed, 0, col + 1, Qt::AlignRight);
        rows->addLayout(figures);
        rows->addLayout(commandRow({"buttonGoToHomeFromSignaturesTab", "buttonHelpSignaturesTab"},
                                   {"sigSelBackButton", "skipButtonSigTab", "nextButtonSigTab"}));
    }

    // Builds the page for choosing the part of the disk and the page of the running search. Both
    // put a grid of captions and values into a framed panel, followed by a stretch that keeps the
    // panel at the top and the commands at the bottom.
    void layOutRawSliderAndProgress() const {
        {
            QVBoxLayout* rows = freshPage("Raw slider", 12);
            heading(rows, QStringLiteral("Choose the part of the disk to search"),
                    QStringLiteral("Move the sliders to search only part of it; the whole disk is searched "
                                   "by default."),
                    "labelRawSliderHeading");
            auto* form = new QGridLayout;
            form->setHorizontalSpacing(12);
            form->setVerticalSpacing(14);
            form->addWidget(label(QStringLiteral("Size:"), "labelRawSliderSizeCaption", "caption"), 0, 0);
            if (QWidget* w = c("textFieldSizeOfRawScanDrvVol"))
                form->addWidget(w, 0, 1, 1, 2);
            form->addWidget(label(QStringLiteral("Start at:"), "labelRawSliderStartCaption", "caption"), 1, 0);
            if (QWidget* w = c("sliderStart"))
                form->addWidget(w, 1, 1);
            if (QWidget* w = c("textFieldStartSliderStatus")) {
                // The status text changes as the slider moves. A minimum width keeps the column
                // from changing with short texts, which would make the slider change its length
                // under the pointer. The lower slider gets the same value, so both stay equally
                // long.
                w->setMinimumWidth(150);
                form->addWidget(w, 1, 2);
            }
            form->addWidget(label(QStringLiteral("End at:"), "labelRawSliderEndCaption", "caption"), 2, 0);
            if (QWidget* w = c("sliderEnd"))
                form->addWidget(w, 2, 1);
            if (QWidget* w = c("textFieldEndSliderStatus")) {
                w->setMinimumWidth(150);
                form->addWidget(w, 2, 2);
            }
            // The sliders take the spare width, while captions and status texts keep to what they
            // need.
            form->setColumnStretch(1, 1);
            form->setContentsMargins(16, 14, 16, 14);
            auto* panel = new QFrame;
            panel->setObjectName(QStringLiteral("panelRawSlider"));
            panel->setProperty("role", QStringLiteral("panel"));
            // The grid was built without a parent; from here the panel owns it and becomes the
            // parent of the captions, sliders and texts in it. The margins keep them off the
            // panel's border.
            panel->setLayout(form);
            rows->addWidget(panel);
            rows->addStretch(1);
            rows->addLayout(commandRow({"buttonGoToHomeFromRawSliderTab", "buttonHelpRawSliderTab"},
                                       {"rawSliderBackButton", "rawSliderNextButton"}));
        }
        {
            QVBoxLayout* rows = freshPage("Progress", 10);
            rows->addWidget(label(QStringLiteral("Recovery in Progress"), "labelProgressTitle", "title"));
            QLabel* line = label(QStringLiteral("The disk is only read. You may stop the search at any time and "
                                                "keep what was found so far."),
                                 "labelProgressDetail", "caption");
            line->setWordWrap(true);
            rows->addWidget(line);
            if (auto* l = qobject_cast<QLabel*>(c("textFieldStatus"))) {
                l->setProperty("role", QStringLiteral("heading"));
                l->setWordWrap(true);
                rows->addWidget(l);
            }
            if (QWidget* w = c("textFieldMainScanStatus"))
                rows->addWidget(w);
            if (QWidget* p = c("progress"))
                rows->addWidget(p);
            if (QWidget* p = c("scanningProgressIndicator")) {
                // Flattens the indicator to a thin line below the progress bar; only the height is
                // limited, so it still spans the page.
                p->setMaximumHeight(6);
                rows->addWidget(p);
            }
            auto* grid = new QGridLayout;
            grid->setHorizontalSpacing(14);
            grid->setVerticalSpacing(8);
            // Each entry gives the caption's text, the object name for the caption and the name of
            // the existing control that shows the value. The order here is the order of the lines
            // on the page.
            const FigureRow left[] = {
                {"Started:", "labelProgressStartCaption", "textFieldScanStartTime"},
                {"Time elapsed:", "labelProgressElapsedCaption", "textFieldScanTimeElapsed"},
                {"Time remaining:", "labelProgressRemainingCaption", "timeRemainingTextFieldForTree"},
                {"Done:", "labelProgressDoneCaption", "textFieldPercentDone"},
                {"Size:", "labelProgressSizeCaption", "textFieldSizeDone"},
            };
            const FigureRow right[] = {
                {"Entries found:", "labelProgressEntriesCaption", "textFieldEntries"},
                {"Folders:", "labelProgressFoldersCaption", "textFieldFolders"},
                {"Files:", "labelProgressFilesCaption", "textFieldFiles"},
                {"Data:", "labelProgressDataCaption", "textFieldData"},
            };
            // Lets addFigureColumn, which lies outside this class, get captions in the same style
            // as the other pages: it calls this once per figure.
            const auto caption = [this](const FigureRow& f) {
                return label(QString::fromLatin1(f.caption), f.captionName, "caption");
            };
            // Each call fills two neighbouring columns from row 0 down: captions in 0 and values
            // in 1 here, captions in 3 and values in 4 for the next. Column 2 stays empty and is
            // held open as a gap of 24, and columns 1 and 4 share the spare width equally.
            addFigureColumn(*grid, 0, left, w_, caption);
            addFigureColumn(*grid, 3, right, w_, caption);
            grid->setColumnStretch(1, 1);
            grid->setColumnMinimumWidth(2, 24);
            grid->setColumnStretch(4, 1);
            auto* panel = new QFrame;
            panel->setObjectName(QStringLiteral("panelProgressFigures"));
            panel->setProperty("role", QStringLiteral("panel"));
            grid->setContentsMargins(16, 14, 16, 14);
            panel->setLayout(grid);
            rows->addWidget(panel);
            rows->addStretch(1);
            rows->addLayout(commandRow({"buttonHelpProgressTab"}, {"buttonStopScan"}));
        }
    }

    // Arranges the dialogs. Unlike a page, a sheet may be absent: each is asked for first and
    // passed over if it is not there, which has to come before freshSheet, as that uses the dialog
    // at once.
    void layOutSheets() const {
        // Builds a waiting sheet: one line of text and below it the named controls in the order
        // given, leaving out those not found. Sheets with further needs are adjusted after this
        // call, since it sets the title, the width and a new layout.
        auto busy = [&](const char* sheet, const QString& title, const QString& line, const char* lineName,
                        std::initializer_list<const char*> names) {
            if (!w_.sheet(QString::fromLatin1(sheet)))
                return;
            QVBoxLayout* rows = freshSheet(sheet, title, 380);
            rows->addWidget(label(line, lineName));
            for (const char* name : names)
                if (QWidget* x = c(name))
                    rows->addWidget(x);
        };
        busy("windowLoadingDrives", QStringLiteral("Loading Drives"),
             QStringLiteral("Looking for disks and volumes. Please wait ..."), "labelLoadingDrives",
             {"progressIndicatorLoadingDrives"});
        busy("windowSavingData", QStringLiteral("Saving Files"),
             QStringLiteral("Saving the marked files. Please wait ..."), "labelSavingData",
             {"textFieldSavingFile", "progressTree", "textFieldSavingTimeElapsed"});
        // Has to follow the busy call for the same sheet, which would otherwise put the minimum
        // width back to 380 and replace the layout the button is added to. The 440 are the 400 of
        // the name label plus the sheet's margins of 20 on either side.
        if (QDialog* saving = w_.sheet(QStringLiteral("windowSavingData"))) {
            saving->setMinimumWidth(440);
            if (auto* name = qobject_cast<QLabel*>(c("textFieldSavingFile"))) {
                // A long name is cut in its middle, never spilling out of the sheet.
                name->setMinimumWidth(400);
                // Ignored makes the layout disregard the width the text would like, so a long file
                // name cannot widen the dialog. The minimum of 400 set before it then keeps the
                // label from shrinking to nothing.
                name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                name->setProperty("elide", true);
            }
            if (QWidget* abort = c("stopSaveButton"))
                static_cast<QVBoxLayout*>(saving->layout())->addWidget(abort, 0, Qt::AlignRight);
        }
        busy("windowSavingRecoverySession", QStringLiteral("Saving Recovery Session"),
             QStringLiteral("Saving the recovery session. Please wait ..."), "labelSavingRecoverySession",
             {"progressSavingRecoverySession"});
        busy("windowLoadingRecoverySession", QStringLiteral("Opening Recovery Session"),
             QStringLiteral("Opening the recovery session. Please wait ..."), "labelLoadingRecoverySession",
             {"progressLoadingRecoverySession"});
        busy("windowSavingAutoRecoverySession", QStringLiteral("Preparing Search"),
             QStringLiteral("Keeping a record so that the search can resume. Please wait ..."),
             "labelSavingAutoRecoverySession", {"progressSavingAutoRecoverySession"});
        busy("windowLoadingAutoRecoverySession", QStringLiteral("Resuming Recovery"),
             QStringLiteral("Restoring the interrupted search. Please wait ..."),
             "labelLoadingAutoRecoverySession", {"progressLoadingAutoRecoverySession"});

        // The sheet for a new file type: an introduction, a form and two buttons. A field whose
        // control is missing loses its whole row, as addRow creates the caption together with the
        // field.
        if (w_.sheet(QStringLiteral("newSigWindow"))) {
            QVBoxLayout* rows = freshSheet("newSigWindow", QStringLiteral("Add File Type"), 440);
            rows->addWidget(label(QStringLiteral("A file type of your own, found by the bytes it starts with."),
                                  "labelNewSigIntro", "caption"));
            auto* form = new QFormLayout;
            form->setLabelAlignment(Qt::AlignRight);
            const std::pair<const char*, const char*> fields[] = {
                {"Category:", "comboBoxSigCategory"},
                {"File type name:", "textFieldSigSoftware"},
                {"Extension:", "textFieldSigExtension"},
                {"Signature (hex):", "textFieldSigHeader"},
                {"Offset (bytes):", "textFieldSigOffset"},
                {"Maximum file size (MB):", "textFieldMaxFileSize"},
            };
            for (const auto& [caption, name] : fields)
                if (QWidget* w = c(name))
                    form->addRow(QString::fromLatin1(caption), w);
            // Placeholders show only while a field is empty. They tell the user the form and range
            // expected but do not check what is typed, so they have to be kept in step with
            // whatever limits are applied to the input.
            if (auto* e = qobject_cast<QLineEdit*>(c("textFieldSigHeader")))
                e->setPlaceholderText(QStringLiteral("e.g. FF D8 FF (at most 8 bytes)"));
            if (auto* e = qobject_cast<QLineEdit*>(c("textFieldSigOffset")))
                e->setPlaceholderText(QStringLiteral("0 to 1024"));
            if (auto* e = qobject_cast<QLineEdit*>(c("textFieldMaxFileSize")))
                e->setPlaceholderText(QStringLiteral("1 to 50000"));
            rows->addLayout(form);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            for (const char* name : {"addNewSigCancelButton", "addNewSigOKButton"})
                if (QWidget* b = c(name))
                    buttons->addWidget(b);
            // Makes Enter in the dialog press this button instead of Cancel.
            if (auto* ok = qobject_cast<QPushButton*>(c("addNewSigOKButton")))
                ok->setDefault(true);
            rows->addLayout(buttons);
        }

        if (w_.sheet(QStringLiteral("windowSIPPanel"))) {
            QVBoxLayout* rows = freshSheet("windowSIPPanel", QStringLiteral("Read Access Needed"), 480);
            // The order of the names is the order from top to bottom. Wrapping lets long
            // instructions use several lines instead of forcing the sheet far beyond its 480.
            for (const char* name : {"sipHeading", "sipMidHeading", "textStep1", "textStep2", "textStep3",
                                     "sipFooterText1", "sipFooterEmail", "sipEmail"})
                if (auto* l = qobject_cast<QLabel*>(c(name))) {
                    l->setWordWrap(true);
                    rows->addWidget(l);
                }
            if (QWidget* ok = c("btnPopupOk"))
                rows->addWidget(ok, 0, Qt::AlignRight);
        }
        // This sheet keeps the layout, title and width it has; only its question is allowed to
        // wrap.
        if (w_.sheet(QStringLiteral("alertWindowForAbort"))) {
            if (auto* l = qobject_cast<QLabel*>(c("textFieldAbortQuestion")))
                l->setWordWrap(true);
        }
    }

private:
    // Not owned; the widgets are found through it anew on each lookup, and none of them is stored
    // here.
    MainWindow& w_;
};

} // namespace

// Call it once per window, after the controls have been created. The layouts are replaced on each
// run but the labels made by an earlier one are not deleted, so a second run would leave them on
// the pages next to new ones.
void layOutScreens(MainWindow& window) {
    // Set on the window, the rules also reach its child widgets, including labels and frames added
    // later. Qt evaluates property selectors when it polishes a widget, so a change to card, small
    // or role on a widget already polished does not show until it is polished again.
    window.setStyleSheet(QString::fromLatin1(kStyle));
    Layouter l(window);
    l.layOutHomeAndTasks();
    l.layOutLists();
    l.layOutSignatures();
    l.layOutRawSliderAndProgress();
    l.layOutSheets();
    // Every choice card as wide as the widest, so the task screens line up with each other.
    const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
    int widest = 0;
    for (const QPushButton* b : buttons)
        if (b->property("card").toBool())
            widest = std::max(widest, b->minimumWidth());
    // A second pass is needed because the largest width is known only after the first. With cards
    // of 340, 412 and 380, each gets a minimum of 412. Other push buttons are left alone, and
    // without cards nothing changes.
    for (QPushButton* b : buttons)
        if (b->property("card").toBool())
            b->setMinimumWidth(widest);
}

// Fills two columns of a grid the caller owns, captions in column and values in the next one,
// starting at row 0. Two calls with different columns therefore line up row by row even if their
// lists differ in length. It reads the window only to look up the values by name.
void addFigureColumn(QGridLayout& grid, int column, std::span<const FigureRow> figures, const MainWindow& window,
                     const std::function<QWidget*(const FigureRow&)>& makeCaption) {
    int row = 0;
    for (const FigureRow& f : figures) {
        grid.addWidget(makeCaption(f), row, column);
        if (QWidget* w = window.control(QString::fromLatin1(f.value)))
            grid.addWidget(w, row, column + 1);
        // Counts on even if the value control was not found, so the caption stands alone in its
        // row and the later figures keep their places.
        ++row;
    }
}
