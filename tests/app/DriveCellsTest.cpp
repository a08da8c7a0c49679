/*
 * Checks the text, layout, tree lines and painting of the drive list rows, and the note shown over
 * a list without rows. Row data is built as dictionary values and passed straight to the text and
 * layout functions, so most cases need no window. The paint tests put the same kind of value into
 * a one-cell model and count the pixels a delegate leaves behind. The last fixture drives the
 * whole wizard: it swaps the drive lists, chooses a task and reads the heading, the note and the
 * buttons. Its steps build on one another, so their order matters.
 */
#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/DriveCellText.h"
#include "app/EmptyListNote.h"
#include "app/InterfaceImages.h"
#include "app/LogicalDriveCell.h"
#include "app/LogicalDriveCellPTList.h"
#include "app/LogicalDriveCellScanPTList.h"
#include "app/ShellFixture.h"
#include "app/WizardFixture.h"
#include "common/Keys.h"
#include "device/DriveList.h"
#include "results/ui/ModelRoles.h"

namespace {

using drivecell::Kind;

// Pairs are set in the order given, so a test can write a whole row inline and leave out the keys
// whose absence it wants to check.
Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value d = Value::dictionary();
    for (const auto& [k, v] : entries)
        d.set(k, v);
    return d;
}

// Units are decimal and chosen before rounding: 999999 bytes is still below a million, so it is
// shown in KB, and 999.999 rounds to 1000.00. One byte more gives 1.00 MB.
TEST(DriveCellText, SizeAndStartSectorLines) {
    EXPECT_EQ(drivecell::sizeLine(999999), "Size: 1000.00 KB");
    EXPECT_EQ(drivecell::sizeLine(1000000), "Size: 1.00 MB");
    EXPECT_EQ(drivecell::sizeLine(0), "Size: 0.00 KB");
    EXPECT_EQ(drivecell::sizeLine(2000000000), "Size: 2.00 GB");
    // The offset is the sector times the block size: 2048 * 512 = 1048576 bytes, shown as 1.05 MB.
    EXPECT_EQ(drivecell::startSectorLine(dict({{keys::kVolumeStart, 2048u}, {keys::kPreferredBlockSize, 512}})),
              "Start Sector: 2048 (1.05 MB in disk)");
    // Without a block size the offset counts as 0 bytes, while the sector number itself is still
    // shown.
    EXPECT_EQ(drivecell::startSectorLine(dict({{keys::kVolumeStart, 2048u}})), "Start Sector: 2048 (0.00 KB in disk)");
}

// The same content can read differently by kind. The APFS container is named for Drive and PTList
// but gives a dash for ScanPTList, and plain "APFS" is named for Drive but not for PTList. Only
// "Yes" adds the journaled wording; "No" and an empty text both leave it out. Unlisted content
// such as "Linux" ends in a dash.
TEST(DriveCellText, FileSystemLineByContentAndKind) {
    const struct {
        const char* content;
        const char* journaled;
        Kind kind;
        const char* line;
    } cases[] = {
        {"Apple_HFS", "Yes", Kind::Drive, "File System: Mac OS Extended (Journaled)"},
        {"Apple_HFS", "No", Kind::ScanPTList, "File System: Mac OS Extended"},
        {"Apple_HFSX", "Yes", Kind::PTList, "File System: Mac OS Extended (Case Sensitive, Journaled)"},
        {"Apple_HFSX", "", Kind::Drive, "File System: Mac OS Extended (Case Sensitive)"},
        {keys::kContentAPFSContainer, "", Kind::Drive, "File System: APFS"},
        {keys::kContentAPFSContainer, "", Kind::PTList, "File System: APFS"},
        {keys::kContentAPFSContainer, "", Kind::ScanPTList, "File System: -"},
        {"APFS", "", Kind::Drive, "File System: APFS"},
        {"APFS", "", Kind::PTList, "File System: -"},
        {"FAT12", "", Kind::PTList, "File System: FAT12"},
        {"FAT32", "", Kind::ScanPTList, "File System: FAT32"},
        {keys::kContentExFAT, "", Kind::ScanPTList, "File System: ExFAT"},
        {"Linux", "", Kind::Drive, "File System: -"},
        {"", "", Kind::Drive, "File System: -"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drivecell::fileSystemLine(c.kind, dict({{keys::kContent, c.content}, {keys::kJournaled, c.journaled}})),
                  c.line)
            << c.content;
}

TEST(DriveCellText, TitlesAndDetailLines) {
    using Lines = std::vector<std::string>;
    // This disk has no serial number and no volumes. The rows below are copies of it with one
    // thing changed, so each case differs from its neighbour in a single respect.
    const Value disk = dict({{keys::kDeviceModel, "WDC"}, {keys::kDeviceRevision, "01.0"}, {keys::kPath, "/dev/sda"},
                             {keys::kSize, 500000000000ull}});
    // What a disk lacks leaves no gap and no dash in its name.
    EXPECT_EQ(drivecell::title(disk), "WDC 01.0");
    // A part that holds just "-" is skipped like a missing one, so the revision adds nothing after
    // the serial number.
    EXPECT_EQ(drivecell::title(dict({{keys::kDeviceModel, "Disk Image"}, {keys::kDeviceSerial, "/tmp/a.img"},
                                     {keys::kDeviceRevision, "-"}})),
              "Disk Image /tmp/a.img");
    // When no part is left, the title falls back to a single dash instead of an empty text.
    EXPECT_EQ(drivecell::title(dict({{keys::kDeviceModel, "-"}, {keys::kDeviceSerial, "-"}})), "-");
    Value withVolumes = disk;
    // Plain numbers are enough as children, because the detail line uses only the length of the
    // array, here 2.
    withVolumes.set(keys::kChildrenVolumeArray, Value(Value::Array{Value(1), Value(2)}));
    // The kernel made no devices of the map's partitions: the map's volumes are counted.
    Value mapOnly = disk;
    mapOnly.set(DriveList::kVolumesInPartitionMap, 3);
    // Both sources are present with different counts, 2 listed and 3 in the map, so the expected
    // line shows which one was used.
    Value listedAndMapped = withVolumes;
    listedAndMapped.set(DriveList::kVolumesInPartitionMap, 3);

    // One volume row serves three kinds: Drive shows mount point and device, PTList drops both,
    // and ScanPTList shows the start sector instead. There 63 * 512 = 32256 bytes reads as 32.26
    // KB.
    const Value mounted = dict({{keys::kWhetherVolume, true}, {keys::kVolumeName, "Photos"}, {keys::kContent, "FAT32"},
                                {keys::kPath, "/dev/sdb1"}, {keys::kMountedPath, "/media/alice/Photos"},
                                {keys::kSize, 1000000u}, {keys::kVolumeStart, 63u}, {keys::kPreferredBlockSize, 512}});
    EXPECT_EQ(drivecell::title(mounted), "Photos");
    // The mount path is removed rather than emptied, so this covers a missing key, for which the
    // line reads "Not mounted".
    Value unmounted = mounted;
    unmounted.remove(keys::kMountedPath);

    const struct {
        const char* what;
        Kind kind;
        Value row;
        Lines lines;
    } cases[] = {
        {"disk without volumes", Kind::Drive, disk,
         {"Type: Disk", "Device: /dev/sda", "Size: 500.00 GB", "Volumes Contained: 0"}},
        {"disk with volumes", Kind::Drive, withVolumes,
         {"Type: Disk", "Device: /dev/sda", "Size: 500.00 GB", "Volumes Contained: 2"}},
        {"disk whose volumes are only in its map", Kind::Drive, mapOnly,
         {"Type: Disk", "Device: /dev/sda", "Size: 500.00 GB", "Volumes Contained: 3 (in the partition map)"}},
        {"listed volumes win over the map's count", Kind::Drive, listedAndMapped,
         {"Type: Disk", "Device: /dev/sda", "Size: 500.00 GB", "Volumes Contained: 2"}},
        {"mounted volume", Kind::Drive, mounted,
         {"Type: Volume", "Mount Point: /media/alice/Photos", "Device: /dev/sdb1", "Size: 1.00 MB",
          "File System: FAT32"}},
        {"volume that is not mounted", Kind::Drive, unmounted,
         {"Type: Volume", "Mount Point: Not mounted", "Device: /dev/sdb1", "Size: 1.00 MB", "File System: FAT32"}},
        {"partition of the map", Kind::PTList, mounted, {"Type: Volume", "Size: 1.00 MB", "File System: FAT32"}},
        {"found volume", Kind::ScanPTList, mounted,
         {"Type: Volume", "Start Sector: 63 (32.26 KB in disk)", "Size: 1.00 MB", "File System: FAT32"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drivecell::detailLines(c.kind, c.row), c.lines) << c.what;
        // maxDetailLines has to be an upper bound for each kind, because the row height test below
        // takes it as the size of the fullest row. A new detail line that exceeds it fails here
        // first. The mounted volume is the longest Drive case, with 5 lines.
        EXPECT_LE(c.lines.size(), drivecell::maxDetailLines(c.kind)) << c.what;
    }
}

// The value is rounded up to the next ten and halved into stars: 55 becomes 60 and gives "3_", 21
// becomes 30 and gives "1_5". The upper edge belongs to its step, so 10 is still "0_5" and 11 is
// "1_". Zero and negative values keep the lowest image, and values above 100 keep the highest.
TEST(DriveCellText, RatingInStepsOfTen) {
    const struct {
        int64_t v;
        const char* name;
    } cases[] = {{-5, "0_5"}, {0, "0_5"}, {10, "0_5"}, {11, "1_"},  {20, "1_"},   {21, "1_5"},
                 {55, "3_"},  {90, "4_5"}, {91, "5_"}, {95, "5_"}, {100, "5_"}, {1000, "5_"}};
    for (const auto& c : cases)
        EXPECT_STREQ(drivecell::ratingImageName(c.v), c.name) << c.v;
}

// The frame starts at y 100 on purpose, so a layout that forgets the frame's own offset fails. The
// centre is 150, which puts the 64 high icon at 150 - 32 = 118.
TEST(DriveRowCell, StackIsCentredRightOfTheIcon) {
    const QRectF frame(0, 100, 400, 100);
    const auto l = DriveRowCell::layOut(frame, QSizeF(64, 64), false, {17, 14, 0, 14});
    EXPECT_EQ(l.icon, QRectF(10, 118, 64, 64));
    // 17 + 14 + 0 + 14 + 3 gaps of 5 = 60, centred on 150.
    ASSERT_EQ(l.lines.size(), 4u);
    // The text starts 10 right of the icon, at 10 + 64 + 10 = 84, and ends 10 before the frame's
    // right edge, which leaves 400 - 84 - 10 = 306. The stack of 60 begins at 150 - 30 = 120.
    EXPECT_EQ(l.lines[0], QRectF(84, 120, 306, 17));
    EXPECT_EQ(l.lines[1].top(), 142);
    EXPECT_EQ(l.lines[2].height(), 0); // a missing text keeps its place
    // The empty third line still takes its gap: it sits at 142 + 14 + 5 = 161, and the fourth
    // follows at 161 + 0 + 5 = 166.
    EXPECT_EQ(l.lines[3].top(), 166);
    EXPECT_TRUE(l.rating.isEmpty());
    // Passing true moves the icon and the text 50 to the right. The rating counts as one more item
    // of the stack: 17 + 5 + 16 = 38, so the stack starts 19 above the centre and the rating lies
    // 22 below that start.
    const auto shifted = DriveRowCell::layOut(frame, QSizeF(64, 64), true, {17}, QSizeF(80, 16));
    EXPECT_EQ(shifted.icon.left(), 60);
    EXPECT_EQ(shifted.lines[0].left(), 134);
    EXPECT_EQ(shifted.rating, QRectF(134, 150 - 19 + 22, 80, 16));
}

// Rows are as tall as the table makes them; the fullest row of each kind must fit unclipped.
TEST(DriveRowCell, TheFullestRowFitsTheTablesRowHeight) {
    // Font metrics need a running Qt application, so it has to exist before the first font is
    // measured.
    testApplication();
    const QFont font;
    for (Kind kind : {Kind::Drive, Kind::PTList, Kind::ScanPTList}) {
        const int height = DriveRowCell::rowHeight(kind, font);
        QFont title = font;
        title.setBold(true);
        title.setPixelSize(14);
        // The detail font is copied from the title font after that was made bold, so detail lines
        // are measured bold as well.
        QFont detail = title;
        detail.setPixelSize(11);
        std::vector<qreal> lines{QFontMetricsF(title).height()};
        // The title's height stays first, and the resize appends one detail height for each line
        // the kind can have at most.
        lines.resize(1 + drivecell::maxDetailLines(kind), QFontMetricsF(detail).height());
        // Only the scan rows are laid out with a rating under their text, which makes them need
        // extra height.
        const QSizeF rating = kind == Kind::ScanPTList ? QSizeF(80, 16) : QSizeF();
        const QRectF frame(0, 0, 400, height);
        const auto l = DriveRowCell::layOut(frame, QSizeF(64, 64), false, lines, rating);
        EXPECT_GE(l.lines.front().top(), 0) << static_cast<int>(kind);
        // Whichever item comes last decides whether the row clips: the rating if there is one,
        // otherwise the last text line.
        const QRectF last = rating.isEmpty() ? l.lines.back() : l.rating;
        EXPECT_LE(last.bottom(), height) << static_cast<int>(kind);
        EXPECT_TRUE(frame.contains(l.icon)) << static_cast<int>(kind);
    }
}

// The strokes are compared as plain data, without painting. The first argument decides whether
// lines are drawn at all: 2 gives them, while 0 and 1 are expected to give none.
TEST(LogicalDriveCell, TreeLines) {
    using S = LogicalDriveCell::Stroke;
    const QRectF frame(0, 0, 400, 100); // L 10, V 42, B 100, M 50
    const Value disk = dict({{keys::kChildrenVolumeArray, Value(Value::Array{Value(1)})}});
    // A disk with volumes gets a line under its icon from x 10 to 74, and one down from the icon's
    // middle at x 42. The latter ends at 102, 2 past the frame's bottom, so that it meets the row
    // below.
    EXPECT_EQ(LogicalDriveCell::treeStrokes(2, disk, frame),
              (std::vector<S>{{false, {10, 80}, {74, 80}, {}}, {false, {42, 80}, {42, 102}, {}}}));
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(2, dict({}), frame).empty()); // no volumes, no line
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(1, disk, frame).empty());

    auto vol = [](int i, int n) {
        return dict({{keys::kWhetherVolume, true}, {keys::kIndexOfChildVolume, i}, {keys::kTotalVolumesInADisk, n}});
    };
    // The first of two volumes has another below it, so its vertical line runs through the whole
    // row, from 1 above to 1 below. The stroke flagged true is the corner: both its ends, (47, 50)
    // and (42, 45), lie 5 away from (47, 45).
    EXPECT_EQ(LogicalDriveCell::treeStrokes(2, vol(0, 2), frame),
              (std::vector<S>{{false, {42, -1}, {42, 101}, {}},
                              {true, {47, 50}, {42, 45}, {47, 45}},
                              {false, {47, 50}, {57, 50}, {}}}));
    // For the last volume the vertical line stops where the corner begins, at 44.5, so nothing
    // hangs down below the branch.
    EXPECT_EQ(LogicalDriveCell::treeStrokes(2, vol(1, 2), frame),
              (std::vector<S>{{false, {42, -1}, {42, 44.5}, {}},
                              {true, {47, 49.5}, {42, 44.5}, {47, 44.5}},
                              {false, {47, 49.5}, {57, 49.5}, {}}}));
    // Indexes run from 0 to the total minus 1, so index 2 of 2 is out of range and draws nothing.
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(2, vol(2, 2), frame).empty());
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(0, vol(0, 2), frame).empty());
}

// Warnings printed while painting fail the paint test.
struct WarningCatcher {
    // The message handler is a plain function pointer and its lambda can capture nothing, so the
    // list has to be static. All catchers share it, and therefore only one should be alive at a
    // time.
    static inline std::vector<QString> warnings;
    QtMessageHandler previous;
    WarningCatcher() {
        warnings.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            // Debug and info messages are dropped, and everything more severe is kept. Nothing is
            // passed on to the previous handler, so messages do not reach the console while a
            // catcher is alive.
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings.push_back(msg);
        });
    }
    // Puts the earlier handler back even when the test returns early, so later tests report their
    // messages as usual.
    ~WarningCatcher() { qInstallMessageHandler(previous); }
};

class DriveCellPaint : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        // The folder is set before the shared images are loaded, so that they come from the source
        // tree and not from an installed copy.
        images::setImageFolder(std::filesystem::path(VEMLO_SOURCE_DIR) / "resources/bundle/images");
        loadSharedImages();
    }
    // Paints the row into an image; answers how many pixels are not the background.
    int paintRow(QStyledItemDelegate& cell, const Value& d, bool selected) {
        QStandardItemModel model(1, 1);
        // The delegate gets the row only through the index it is handed, so the dictionary has to
        // be stored under the role named here.
        model.setData(model.index(0, 0), QVariant::fromValue(d), modelroles::kDictionary);
        QImage image(420, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the pixels are read, since an image should
            // not be examined while a painter is still active on it.
            QPainter p(&image);
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 420, 120);
            option.font = QFont();
            option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
            cell.paint(&p, option, model.index(0, 0));
        }
        int drawn = 0;
        // Every pixel that differs from opaque white counts, including the soft edges of text. The
        // tests therefore ask only for a minimum and do not depend on the fonts of the machine.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += image.pixel(x, y) != qRgb(255, 255, 255);
        return drawn;
    }
};

TEST_F(DriveCellPaint, EveryCellPaintsItsRowWithoutWarnings) {
    WarningCatcher catcher;
    // Index 0 of 1 makes this the last volume of its disk, so with the mode set to 2 below its
    // tree lines are part of what gets painted.
    const Value volume = dict({{keys::kWhetherVolume, true}, {keys::kVolumeName, "Photos"}, {keys::kContent, "FAT32"},
                               {keys::kSize, 1000000u}, {keys::kVolumeStart, 63u}, {keys::kVolumeValidity, 72},
                               {keys::kIndexOfChildVolume, 0}, {keys::kTotalVolumesInADisk, 1}});
    LogicalDriveCell drive;
    drive.setDisplayDrvOrVolOrBoth(2);
    LogicalDriveCellPTList pt;
    LogicalDriveCellScanPTList scan;
    for (QStyledItemDelegate* cell : std::initializer_list<QStyledItemDelegate*>{&drive, &pt, &scan})
        for (bool selected : {false, true})
            EXPECT_GT(paintRow(*cell, volume, selected), 500);
    EXPECT_GT(paintRow(drive, dict({}), false), 200); // a row with nothing still has its icon
    // The text after << is evaluated only when the check fails, so front() is not reached with an
    // empty list.
    EXPECT_TRUE(catcher.warnings.empty()) << catcher.warnings.front().toStdString();
}

TEST(EmptyListNote, ShowsWhileTheModelHasNoRows) {
    testApplication();
    QTableView view;
    QStandardItemModel model(0, 1);
    view.setModel(&model);
    view.resize(500, 300);
    QString heading = QStringLiteral("Nothing was found.");
    int asked = 0;
    // The callback captures heading by reference, so a later step can change the answer and have
    // it read again through refresh().
    EmptyListNote* note = EmptyListNote::install(&view, [&] {
        ++asked;
        return EmptyListNote::Text{heading, QStringLiteral("Press Refresh & wait.\nThen look again.")};
    });
    ASSERT_TRUE(note);
    EXPECT_EQ(EmptyListNote::of(&view), note);
    // The label is looked up under the viewport, because it must lie over the rows' area and share
    // its coordinates. The geometry checks at the end rely on that.
    auto* label = view.viewport()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the table";

    struct Step {
        const char* what;
        std::function<void()> act;
        bool shown;
    };
    QStandardItemModel other(2, 1);
    // Each step starts from the state the one before left behind. The row counts run 0, 1, 2, 1,
    // 0, 3, 0, so the note is checked both when the first row arrives and when the last one goes.
    // A new heading or a new model is followed by refresh(). The final step has no refresh(), so
    // by then the note must be following the second model by itself.
    const Step steps[] = {
        {"installed on an empty model", [] {}, true},
        {"a row comes", [&] { model.insertRow(0); }, false},
        {"another row", [&] { model.insertRow(0); }, false},
        {"one goes", [&] { model.removeRow(0); }, false},
        {"the last goes", [&] { model.removeRow(0); }, true},
        {"rows come back and the model is reset", [&] { model.insertRows(0, 3); }, false},
        {"reset to nothing", [&] { model.setRowCount(0); }, true},
        {"no heading: a list being loaded says nothing", [&] { heading.clear(); note->refresh(); }, false},
        {"the heading is back", [&] { heading = QStringLiteral("Still nothing."); note->refresh(); }, true},
        {"a model with rows is set", [&] { view.setModel(&other); note->refresh(); }, false},
        {"the new model empties", [&] { other.setRowCount(0); }, true},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(note->isShown(), s.shown) << s.what;
        // The view is never shown, so isVisible() would be false in every step. isHidden() tells
        // the label's own state.
        EXPECT_EQ(label->isHidden(), !s.shown) << s.what;
        // The text is checked only while the note is shown. It holds rich text, so the "&" of the
        // advice must arrive as "&amp;", and each line of the advice becomes a paragraph of its
        // own.
        if (s.shown) {
            EXPECT_EQ(note->heading(), heading) << s.what;
            EXPECT_TRUE(label->text().contains(heading)) << s.what;
            EXPECT_TRUE(label->text().contains(QStringLiteral("<p>Press Refresh &amp; wait.</p>"))) << "escaped";
            EXPECT_TRUE(label->text().contains(QStringLiteral("<p>Then look again.</p>"))) << "a paragraph a line";
        }
    }
    EXPECT_GT(asked, 0);
    // It stays inside the viewport as the view is resized.
    view.resize(300, 200);
    // Events still queued after the resize are delivered before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.viewport()->rect().contains(label->geometry()));
    EXPECT_FALSE(label->geometry().isEmpty());
    view.resize(1600, 400);
    QCoreApplication::processEvents();
    EXPECT_LE(label->width(), 620) << "lines stay short enough to read";
    // Halving odd and even widths can differ by one pixel, which the tolerance of 1 allows for.
    EXPECT_NEAR(label->geometry().center().x(), view.viewport()->rect().center().x(), 1);
}

class EmptyListsTest : public WizardFixture {
protected:
    // With VEMLO_SCREENSHOTS set, a picture of the window as it is now.
    void shoot(const char* name) {
        const char* folder = std::getenv("VEMLO_SCREENSHOTS");
        // Unset and empty are treated alike, so an ordinary run writes no files.
        if (!folder || !*folder)
            return;
        // The window gets its initial size first and then handles its events, so that the picture
        // shows a finished layout.
        window().resize(delegate->initialWindowSize);
        QCoreApplication::processEvents();
        QDir().mkpath(QString::fromLocal8Bit(folder));
        window().grab().toImage().save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("empty-%1.png").arg(name)));
    }
};

// Every list of the wizard says why it is empty, and the drive list's heading names the task.
TEST_F(EmptyListsTest, EachEmptyListSaysWhyAndTheHeadingFollowsTheTask) {
    // The lists are emptied before the window opens, so no drive from the fixture is there at the
    // start.
    lists = DriveLists{};
    open();
    auto note = [&](const char* table) {
        return EmptyListNote::of(window().control<QTableView>(table));
    };
    // All three notes are looked up before any is used. A missing one ends the test here instead
    // of being dereferenced further down.
    ASSERT_TRUE(note("tableViewDrives") && note("tableViewPTList") && note("tableViewScanPTList"));
    struct Case {
        int mode;
        const char* heading;
        const char* note;
    };
    // Disk-listing tasks first, so that a volume task after them shows it does not keep theirs.
    for (const Case& c : {Case{4, "Please select disk to continue...", "No disk was found that can be read."},
                          Case{0, "Please select volume to continue...", "No volume was found."},
                          Case{3, "Please select disk / volume to continue...",
                               "No disk or volume was found that can be read."},
                          Case{5, "Please select volume to continue...", "No HFS+, exFAT or APFS volume was found."},
                          Case{1, "Please select volume to continue...", "No volume was found."}}) {
        chooseMode(c.mode);
        EXPECT_EQ(delegate->listTables().drives().rowCount(), 0);
        EXPECT_EQ(text("textFieldHeadingDriveListTab"), c.heading) << c.mode;
        ASSERT_TRUE(note("tableViewDrives")->isShown()) << c.mode;
        EXPECT_EQ(note("tableViewDrives")->heading(), c.note) << c.mode;
        EXPECT_TRUE(note("tableViewDrives")->advice().contains("losetup -r -P -f")) << c.mode;
        // Without a row there is nothing to select, so Next must stay disabled for each task.
        EXPECT_FALSE(enabled("nextButtonInDrivesList"));
        shoot(("drives-list-mode-" + std::to_string(c.mode)).c_str());
        // Back to the home page, so that the next round chooses its task from there as a user
        // would.
        wizard().gotoHome(false);
    }

    // A disk whose volumes only its map knows: the note sends the user to the partition task.
    Value mapped = disk("/dev/loop7", 52428800ULL, {});
    mapped.set(DriveList::kVolumesInPartitionMap, 4);
    lists.driveDictArray = std::make_shared<const Value::Array>(Value::Array{mapped});
    chooseMode(2);
    EXPECT_EQ(note("tableViewDrives")->heading(), "No volume has a device of its own.");
    EXPECT_TRUE(note("tableViewDrives")->advice().contains("/dev/loop7"));
    EXPECT_TRUE(note("tableViewDrives")->advice().contains("Partition Recovery"));
    shoot("drives-list-map-only");
    wizard().gotoHome(false);
    // The same disk under task 4 is a row itself, so the list is not empty and the note must go.
    chooseMode(4);
    EXPECT_FALSE(note("tableViewDrives")->isShown()) << "the partition task lists the disk";

    // While the list loads it is empty for no reason.
    delegate->scanMode = 0;
    // With this flag set the fill leaves the list without rows, yet the note must stay hidden,
    // unlike in the empty cases above.
    delegate->zeroTableViewDrivesList = true;
    delegate->fillCellArray();
    EXPECT_FALSE(note("tableViewDrives")->isShown());
    // Volumes come: the note goes.
    lists = fixtureLists();
    // The fixture's lists are back, and the task is chosen again so that the three rows are read
    // from them.
    chooseMode(0);
    EXPECT_EQ(delegate->listTables().drives().rowCount(), 3);
    EXPECT_FALSE(note("tableViewDrives")->isShown());

    // A map without partitions, and a search that found nothing.
    delegate->partitionListDictArray.clear();
    delegate->partitionScanListDictArray.clear();
    delegate->fillCellArrayPTList();
    EXPECT_TRUE(note("tableViewPTList")->isShown());
    delegate->selectTabViewItemWithIdentifier("PT list");
    shoot("pt-list");
    delegate->selectTabViewItemWithIdentifier("PT scan list");
    shoot("pt-scan-list");
    EXPECT_TRUE(note("tableViewPTList")->advice().contains("\u201cSearch for lost partitions\u201d"));
    // The advice quotes the check box by its label, so the two texts have to be changed together.
    // The advice puts it in curly quotes, which are not part of the label.
    EXPECT_EQ(window().control<QAbstractButton>("buttonPTListCheckBoxScanForVolumes")->text(),
              "Search for lost partitions")
        << "the note names the check box as it reads";
    EXPECT_TRUE(note("tableViewScanPTList")->isShown());
    EXPECT_EQ(note("tableViewScanPTList")->heading(), "No lost volume was found on this disk.");
    // A single partition is enough to hide the note once the list has been filled again.
    delegate->partitionListDictArray = {volume("/dev/fixa1", "CARD", "FAT32", true, 1)};
    delegate->fillCellArrayPTList();
    EXPECT_FALSE(note("tableViewPTList")->isShown());
}

} // namespace
