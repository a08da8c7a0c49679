// How the wizard's screens are laid out: pictures over the task buttons, lists with their
// commands under them, and the progress figures with captions.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableView>
#include <QVBoxLayout>

#include "app/HoverButton.h"
#include "app/InterfaceImages.h"
#include "app/MainWindow.h"
#include "app/ScanWizard.h"
#include "app/ScreenLayout.h"

namespace {

// A page's controls go into a new layout; the page keeps them.
QVBoxLayout* freshLayout(QWidget* page) {
    // Qt refuses to install a layout on a widget that already has one, so the old layout has to be
    // deleted before the new one is made. Deleting a layout frees its items and nested layouts but
    // not the widgets they placed, which remain children of the page. A page without a layout
    // gives a null pointer, and reset() then does nothing.
    std::unique_ptr<QLayout>(page->layout()).reset();
    // Passing the page to the constructor installs the layout and makes the page its owner, so
    // callers keep only a plain pointer.
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(16, 14, 16, 12);
    rows->setSpacing(10);
    return rows;
}

// Makes a caption owned by parent. The name and text are copied into Qt strings, so a caller may
// pass a pointer into a temporary. The scale multiplies the default font size of the new label:
// 1.35 on a 10-point font gives 13.5 points.
QLabel* newLabel(QWidget* parent, const char* name, const QString& text, qreal scale = 1.0, bool bold = false) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    // Without this, QLabel guesses the format and would render text that looks like markup as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setBold(bold);
    if (scale != 1.0)
        f.setPointSizeF(f.pointSizeF() * scale);
    l->setFont(f);
    return l;
}

// Changes the font of a control that already exists; null is accepted, so a lookup can be passed
// straight in. The scale applies to the current size, so repeated calls add up: 1.35 twice makes
// about 1.82 times the original. Here it is called just for pages that arrangedAlready() has let
// through.
void emphasise(QWidget* w, qreal scale, bool bold) {
    if (!w)
        return;
    QFont f = w->font();
    f.setBold(bold);
    f.setPointSizeF(f.pointSizeF() * scale);
    w->setFont(f);
}

// A page whose controls already sit in rows of their own was arranged by the window's set-up:
// it stays as it is. The window starts every page as one plain column of its controls.
bool arrangedAlready(QWidget* page) {
    // A null page and a page without a layout both count as not arranged.
    QLayout* layout = page ? page->layout() : nullptr;
    if (!layout)
        return false;
    // Looks at the direct items alone. For a widget or a spacer, layout() is null, so a single
    // nested row or grid is enough to mark the page as arranged.
    for (int i = 0; i < layout->count(); ++i)
        if (layout->itemAt(i) && layout->itemAt(i)->layout())
            return true;
    return false;
}

} // namespace

// Works through the screens one by one: fetch the page, replace its layout with freshLayout(),
// then put its controls back by name. A control that is not added back still belongs to the page,
// but no layout positions it any more. Each page arranged here ends up with at least one nested
// row, so a second call finds it arranged and leaves it alone, which also keeps fonts from being
// scaled twice.
void ScanWizard::layOutScreens() {
    auto control = [this](const char* name) { return window_.control(name); };
    // Gives null both for a page that is not found and for one already arranged, so each block
    // below needs a single test to skip either case.
    auto page = [this](const char* id) -> QWidget* {
        QWidget* p = window_.control(id);
        return arrangedAlready(p) ? nullptr : p;
    };
    // A name that finds no control is passed over and the rest close up. With the default stretch
    // of 0 the control takes no share of spare room; a list added with 1 takes it.
    auto add = [&](QBoxLayout* box, const char* name, int stretch = 0) {
        if (QWidget* w = control(name))
            box->addWidget(w, stretch);
    };
    // Home and help at the left, the screen's own commands at the right.
    auto commandRow = [&](QVBoxLayout* rows, std::initializer_list<const char*> left,
                          std::initializer_list<const char*> right) {
        // The row starts without a parent. addLayout() at the end hands it to the page's column,
        // and its buttons become children of the page then.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (const char* name : left)
            if (auto* b = window_.control<QAbstractButton>(name)) {
                b->setIconSize(QSize(24, 24));
                row->addWidget(b);
            }
        // This stretch separates the two groups, and keeps the right-hand buttons at the right
        // edge even when the left group is empty.
        row->addStretch(1);
        for (const char* name : right)
            if (auto* b = window_.control<QPushButton>(name)) {
                b->setMinimumWidth(96);
                row->addWidget(b);
            }
        rows->addLayout(row);
    };
    // Enlarges a heading that the window already made, where newLabel() would create one. Wrapping
    // is set separately because it exists on labels, not on widgets in general.
    auto heading = [&](const char* name) {
        emphasise(control(name), 1.35, true);
        if (auto* l = window_.control<QLabel>(name))
            l->setWordWrap(true);
    };

    // ---- home and task screens: the picture, its overlay, the big buttons
    struct PictureScreen {
        // Names the page and also forms the object name of its title label.
        const char* id;
        const char* background;
        const char* overlay;
        const char* title;
        // Shown from left to right in the order listed.
        std::vector<const char*> buttons;
        // Null on the main screen alone, which has nothing to go back to. The null drops the back
        // row and also decides the background picture.
        const char* back;
    };
    const PictureScreen screens[] = {
        {"Main Screen", "imageViewMainScreen", "imageViewMainScreenImposed", "What do you want to recover?",
         {"buttonRecoverFiles", "buttonRecoverPhotos", "buttonRecoverPartitionAndDrives"}, nullptr},
        {"Recover Files", "imageViewRecoverFiles", "imageViewRecoverFilesImposed", "Recover deleted files",
         {"buttonRecoverFilesFast", "buttonRecoverFilesAdvanced"}, "buttonBackToMainScreenFromFileRecoveryTab"},
        {"Recover Photos", "imageViewRecoverPhotos", "imageViewRecoverPhotosImposed",
         "Recover photos, music and videos",
         {"buttonRecoverPhotosFast", "buttonRecoverPhotosAdvanced"}, "buttonBackToMainScreenFromPhotoRecoveryTab"},
        {"Recover Partitions", "imageViewRecoverPartitions", "imageViewRecoverPartitionsImposed",
         "Recover lost partitions and formatted drives",
         {"buttonRecoverPartitionAndDrivesFast", "buttonRecoverPartitionAndDrivesAdvanced"},
         "buttonBackToMainScreenFromPartitionAndDrivesRecoveryTab"},
    };
    for (const PictureScreen& s : screens) {
        QWidget* p = page(s.id);
        if (!p)
            continue;
        QVBoxLayout* rows = freshLayout(p);
        // The object name is "labelTitle" plus the page id, spaces included, so the first screen
        // gets "labelTitleMain Screen". The temporary string lives until the whole statement ends,
        // by which time newLabel() has copied it.
        rows->addWidget(newLabel(p, (std::string("labelTitle") + s.id).c_str(), QString::fromUtf8(s.title), 1.5,
                                 true));
        auto* background = window_.control<QLabel>(s.background);
        auto* overlay = window_.control<QLabel>(s.overlay);
        if (background) {
            background->setAlignment(Qt::AlignCenter);
            // The fixed height keeps the buttons below in the same place whatever picture the
            // label shows.
            background->setFixedHeight(420);
            background->setMinimumWidth(0);
            rows->addWidget(background);
            // The overlay is placed through the background label, so without a background it is
            // not laid out at all.
            if (overlay) {
                // The overlay lies over the background's right half.
                overlay->setParent(background);
                // The layout belongs to the background label, not to the page, so the overlay
                // moves with the picture. The leading stretch pushes it to the right and the
                // margin of 40 holds it off the edge.
                auto* over = new QHBoxLayout(background);
                over->setContentsMargins(0, 0, 40, 0);
                over->addStretch(1);
                over->addWidget(overlay, 0, Qt::AlignVCenter);
                overlay->setAttribute(Qt::WA_TranslucentBackground);
            }
        }
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(14);
        // Equal stretches before and after the buttons keep the group centred at any window width.
        buttons->addStretch(1);
        for (const char* name : s.buttons)
            if (auto* b = window_.control<QPushButton>(name)) {
                b->setIconSize(QSize(48, 48));
                b->setMinimumSize(220, 64);
                emphasise(b, 1.1, true);
                buttons->addWidget(b);
            }
        buttons->addStretch(1);
        rows->addLayout(buttons);
        if (s.back) {
            auto* row = new QHBoxLayout;
            if (auto* b = window_.control<QPushButton>(s.back)) {
                b->setIconSize(QSize(24, 24));
                row->addWidget(b);
            }
            row->addStretch(1);
            rows->addLayout(row);
        }
        // Takes up spare height at the bottom, so the picture and the buttons stay together at the
        // top.
        rows->addStretch(1);
        // Reached just for pages arranged in this pass, since the continue above skips the others.
        // The main screen gets "wizard" and the three task screens get "wizard2".
        setPictures(s.background, s.overlay, s.back ? "wizard2" : "wizard", nullptr);
    }

    // ---- drive list
    if (QWidget* p = page("Drives List")) {
        QVBoxLayout* rows = freshLayout(p);
        heading("textFieldHeadingDriveListTab");
        add(rows, "textFieldHeadingDriveListTab");
        // The list is the one stretching item in the column, so it takes all the extra height
        // while the heading and the command row keep theirs.
        add(rows, "tableViewDrives", 1);
        commandRow(rows, {"buttonGoToHomeFromDrivesListTab", "buttonHelpDriveListTab"},
                   {"buttonRefreshDrivesList", "backButtonInDrivesListTab", "nextButtonInDrivesList"});
    }

    // ---- partition-map list
    if (QWidget* p = page("PT list")) {
        QVBoxLayout* rows = freshLayout(p);
        rows->addWidget(newLabel(p, "labelPTListHeading", QStringLiteral("Please select partition to continue..."),
                                 1.35, true));
        add(rows, "tableViewPTList", 1);
        add(rows, "buttonPTListCheckBoxScanForVolumes");
        commandRow(rows, {"buttonGoToHomeFromPTListTab", "buttonHelpPTListTab"}, {"ptListBackButton", "buttonPTListNext"});
    }

    // ---- lost-volume scan
    if (QWidget* p = page("PT scan prog")) {
        QVBoxLayout* rows = freshLayout(p);
        rows->addWidget(newLabel(p, "labelPTScanProgHeading", QStringLiteral("Searching the disk for lost volumes..."),
                                 1.35, true));
        add(rows, "progressIndicatorScanForVolumes");
        // One line of three caption and value pairs in columns 0 to 5. The cells are given
        // explicitly, so a value that is not found leaves its own cell empty and does not shift
        // the others.
        auto* times = new QGridLayout;
        times->setHorizontalSpacing(10);
        times->addWidget(newLabel(p, "labelScanForVolumesStartTime", QStringLiteral("Start Time:"), 1.0, true), 0, 0);
        if (QWidget* w = control("textFieldScanForVolumesStartTime"))
            times->addWidget(w, 0, 1);
        times->addWidget(newLabel(p, "labelScanForVolumesTimeElapsed", QStringLiteral("Time Elapsed:"), 1.0, true), 0,
                         2);
        if (QWidget* w = control("textFieldScanForVolumesTimeElapsed"))
            times->addWidget(w, 0, 3);
        times->addWidget(newLabel(p, "labelETAScanForVolumes", QStringLiteral("Time Remaining:"), 1.0, true), 0, 4);
        if (QWidget* w = control("textFieldETAScanForVolumes"))
            times->addWidget(w, 0, 5);
        // Spare width goes to the last value, which keeps the three pairs packed at the left.
        times->setColumnStretch(5, 1);
        rows->addLayout(times);
        add(rows, "tableViewScanForVolumes", 1);
        // The message, its remaining time and the validity progress bar share one row; the bar
        // takes the width the texts leave.
        auto* validity = new QHBoxLayout;
        add(validity, "pleaseWaitForValidatingVolumeTextField");
        add(validity, "textFieldETAValidityScan");
        add(validity, "progressIndicatorScanForVolumesValidityScan", 1);
        rows->addLayout(validity);
        // Unlike the list pages, this one offers no home button, just help and stop.
        commandRow(rows, {"buttonHelpPTScanProgTab"}, {"buttonStopScanForVolumes"});
    }

    // ---- found volumes
    if (QWidget* p = page("PT scan list")) {
        QVBoxLayout* rows = freshLayout(p);
        auto* top = new QHBoxLayout;
        top->addWidget(newLabel(p, "labelPTScanListHeading", QStringLiteral("Volumes found on the disk:"), 1.35, true));
        if (QWidget* count = control("textFieldNumFoundVolumes")) {
            // Uses the same scale and weight as the heading before it, so the two read as one
            // line.
            emphasise(count, 1.35, true);
            top->addWidget(count);
        }
        // Keeps the count right beside the heading instead of letting it drift across the page.
        top->addStretch(1);
        rows->addLayout(top);
        add(rows, "tableViewScanPTList", 1);
        commandRow(rows, {"buttonGoToHomeFromPTScanListTab", "buttonHelpPTScanListTab"},
                   {"ptScanListBackButton", "buttonPTScanListNext"});
    }

    // ---- tree-scan mode
    if (QWidget* p = page("Tree scan mode")) {
        QVBoxLayout* rows = freshLayout(p);
        rows->addWidget(newLabel(p, "labelTreeScanModeHeading", QStringLiteral("How should the volume be scanned?"),
                                 1.35, true));
        // Together with the stretch of 2 below the choices, this puts a third of the spare height
        // above them and two thirds below: with 300 pixels to spare, 100 and 200.
        rows->addStretch(1);
        struct Choice {
            const char* button;
            const char* label;
            const char* text;
        };
        const Choice choices[] = {
            {"buttonTreeScanModeStdScan", "labelTreeScanModeStdScan",
             "Reads the volume's own file-system structures. Fast; finds what the volume still lists."},
            {"buttonTreeScanModeAdvScan", "labelTreeScanModeAdvScan",
             "Rebuilds the tree from every record left on the volume. Slower; for damaged or reformatted "
             "volumes."},
        };
        for (const Choice& c : choices) {
            auto* row = new QHBoxLayout;
            row->setSpacing(16);
            if (auto* b = window_.control<QPushButton>(c.button)) {
                b->setMinimumSize(200, 56);
                emphasise(b, 1.1, true);
                row->addWidget(b);
            }
            QLabel* l = newLabel(p, c.label, QString::fromUtf8(c.text));
            l->setWordWrap(true);
            // The explanation takes the width left by the button and wraps inside it.
            row->addWidget(l, 1);
            rows->addLayout(row);
            rows->addSpacing(12);
        }
        rows->addStretch(2);
        commandRow(rows, {"buttonGoToHomeFromTreeScanModeTab", "buttonHelpTreeScanModeTab"}, {"buttonTreeScanModeBack"});
    }

    // ---- raw range
    if (QWidget* p = page("Raw slider")) {
        QVBoxLayout* rows = freshLayout(p);
        rows->addWidget(
            newLabel(p, "labelRawSliderHeading", QStringLiteral("Choose the part of the target to search"), 1.35, true));
        auto* size = new QHBoxLayout;
        size->addWidget(newLabel(p, "labelSizeOfRawScanDrvVol", QStringLiteral("Total size:"), 1.0, true));
        add(size, "textFieldSizeOfRawScanDrvVol");
        size->addStretch(1);
        rows->addLayout(size);
        QLabel* hint = newLabel(p, "labelRawSliderHint",
                                QStringLiteral("Only the part between the start and the end position is searched for "
                                               "file signatures. A smaller part takes less time."));
        hint->setWordWrap(true);
        rows->addWidget(hint);
        // Two rows of caption, slider and position text. Sharing one grid keeps both sliders the
        // same length and aligned, so their handles can be compared by eye.
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->addWidget(newLabel(p, "labelStartSlider", QStringLiteral("Start:"), 1.0, true), 0, 0);
        if (QWidget* w = control("sliderStart"))
            grid->addWidget(w, 0, 1);
        if (QWidget* w = control("textFieldStartSliderStatus")) {
            // A grid column is as wide as its widest cell, so this minimum on the start text
            // serves the end text as well. The sliders then keep their length while the texts
            // change within 150 pixels.
            w->setMinimumWidth(150);
            grid->addWidget(w, 0, 2);
        }
        grid->addWidget(newLabel(p, "labelEndSlider", QStringLiteral("End:"), 1.0, true), 1, 0);
        if (QWidget* w = control("sliderEnd"))
            grid->addWidget(w, 1, 1);
        if (QWidget* w = control("textFieldEndSliderStatus"))
            grid->addWidget(w, 1, 2);
        // Spare width goes to the sliders, not to the captions or the position texts.
        grid->setColumnStretch(1, 1);
        rows->addLayout(grid);
        rows->addStretch(1);
        commandRow(rows, {"buttonGoToHomeFromRawSliderTab", "buttonHelpRawSliderTab"},
                   {"rawSliderBackButton", "rawSliderNextButton"});
    }

    // ---- progress
    if (QWidget* p = page("Progress")) {
        QVBoxLayout* rows = freshLayout(p);
        // Fetched as a label instead of through add(), because it also needs a larger font and
        // word wrap.
        if (auto* status = window_.control<QLabel>("textFieldStatus")) {
            emphasise(status, 1.25, true);
            status->setWordWrap(true);
            rows->addWidget(status);
        }
        add(rows, "textFieldMainScanStatus");
        add(rows, "progress");
        // Percentage at the left edge and amount done at the right, directly under the progress
        // bar.
        auto* figures = new QHBoxLayout;
        add(figures, "textFieldPercentDone");
        figures->addStretch(1);
        add(figures, "textFieldSizeDone");
        rows->addLayout(figures);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);
        // Each entry holds the caption's text, the caption's object name and the name of the
        // control that shows the value.
        const FigureRow left[] = {
            {"Start Time:", "labelScanStartTime", "textFieldScanStartTime"},
            {"Time Elapsed:", "labelScanTimeElapsed", "textFieldScanTimeElapsed"},
            {"Time Remaining:", "labelTimeRemaining", "timeRemainingTextFieldForTree"},
        };
        const FigureRow right[] = {
            {"Entries Found:", "labelEntries", "textFieldEntries"},
            {"Folders:", "labelFolders", "textFieldFolders"},
            {"Files:", "labelFiles", "textFieldFiles"},
            {"Data:", "labelData", "textFieldData"},
        };
        // Handed to addFigureColumn() so that the captions are made by newLabel() as bold children
        // of this page, like those on the other screens.
        const auto caption = [p](const FigureRow& f) {
            return newLabel(p, f.captionName, QString::fromUtf8(f.caption), 1.0, true);
        };
        addFigureColumn(*grid, 0, left, window_, caption);
        addFigureColumn(*grid, 2, right, window_, caption);
        // The two groups start at columns 0 and 2. Stretching columns 1 and 3 equally shares the
        // spare width between them.
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        rows->addLayout(grid);
        add(rows, "scanningProgressIndicator");
        rows->addStretch(1);
        commandRow(rows, {"buttonHelpProgressTab"}, {"buttonStopScan"});
    }

    // ---- the signature choice
    if (QWidget* p = page("Signatures")) {
        QVBoxLayout* rows = freshLayout(p);
        rows->addWidget(newLabel(p, "labelSignaturesHeading", QStringLiteral("Choose the file types to search for"),
                                 1.35, true));
        // The search field grows with the window, while the stepper and the status text stay at
        // its right end.
        auto* find = new QHBoxLayout;
        add(find, "findFTSearchField", 1);
        add(find, "stepperFT");
        add(find, "findFTStatusTextField");
        rows->addLayout(find);
        add(rows, "outlineViewSig", 1);
        auto* counts = new QHBoxLayout;
        counts->setSpacing(18);
        add(counts, "textFieldNumMarkedUnmarkedSig");
        add(counts, "textFieldNumTotalSig");
        add(counts, "textFieldNumTotalSigCategories");
        counts->addStretch(1);
        rows->addLayout(counts);
        auto* speed = new QHBoxLayout;
        // Fills in the caption only when the label is blank, and text made of spaces alone counts
        // as blank. A caption set earlier is kept.
        if (auto* l = window_.control<QLabel>("textFieldEstimatedRecoverySpeedStatic"); l && l->text().trimmed().isEmpty())
            l->setText(QStringLiteral("Estimated Recovery Speed"));
        add(speed, "textFieldEstimatedRecoverySpeedStatic");
        // The gradient picture takes the width left beside its caption.
        add(speed, "imageViewSigSpeedGradient", 1);
        rows->addLayout(speed);
        auto* tools = new QHBoxLayout;
        for (const char* name : {"buttonSigSelectAll", "buttonSigDeselectAll", "buttonSigAddFileType",
                                 "buttonRemoveFileType", "buttonSigLoadFileTypes"})
            add(tools, name);
        // Sets the raw search check box apart at the right edge, away from the file type buttons.
        tools->addStretch(1);
        add(tools, "rawSearchCheckBox");
        rows->addLayout(tools);
        commandRow(rows, {"buttonGoToHomeFromSignaturesTab", "buttonHelpSignaturesTab"},
                   {"sigSelBackButton", "skipButtonSigTab", "nextButtonSigTab"});
    }

    // ---- the access panel: steps numbered, close together
    if (QDialog* panel = window_.sheet("windowSIPPanel"))
        if (panel->layout())
            panel->layout()->setSpacing(8);

    // ---- the loading sheet
    if (QDialog* sheet = window_.sheet("windowLoadingDrives");
        sheet && !arrangedAlready(sheet) && !sheet->findChild<QLabel*>()) {
        // Reached only while the sheet holds no label at any depth. The label inserted below ends
        // that condition, so a second call does not add another one.
        sheet->setWindowTitle(QStringLiteral("Loading Drives"));
        sheet->setMinimumWidth(340);
        // Index 0 puts the text above whatever the sheet already holds. The cast gives null for a
        // missing layout or one of another kind, and then no text is added.
        if (auto* box = qobject_cast<QVBoxLayout*>(sheet->layout()))
            box->insertWidget(0, newLabel(sheet, "labelLoadingDrives", QStringLiteral("Loading drives. Please wait ...")));
    }
}
