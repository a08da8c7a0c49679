#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include "app/DriveCellText.h"
#include "app/InterfaceImages.h"
#include "app/LogicalDriveCell.h"
#include "app/LogicalDriveCellPTList.h"
#include "app/LogicalDriveCellScanPTList.h"
#include "app/ShellFixture.h"
#include "common/Keys.h"
#include "results/ui/ModelRoles.h"

namespace {

using drivecell::Kind;

Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value d = Value::dictionary();
    for (const auto& [k, v] : entries)
        d.set(k, v);
    return d;
}

TEST(DriveCellText, SizeAndStartSectorLines) {
    EXPECT_EQ(drivecell::sizeLine(999999), "Size: 1000.00 KB");
    EXPECT_EQ(drivecell::sizeLine(1000000), "Size: 1.00 MB");
    EXPECT_EQ(drivecell::sizeLine(0), "Size: 0.00 KB");
    EXPECT_EQ(drivecell::sizeLine(2000000000), "Size: 2.00 GB");
    EXPECT_EQ(drivecell::startSectorLine(dict({{keys::kVolumeStart, 2048u}, {keys::kPreferredBlockSize, 512}})),
              "Start Sector: 2048 (1.05 MB in disk)");
    EXPECT_EQ(drivecell::startSectorLine(dict({{keys::kVolumeStart, 2048u}})), "Start Sector: 2048 (0.00 KB in disk)");
}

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
    const Value disk = dict({{keys::kDeviceModel, "WDC"}, {keys::kDeviceRevision, "01.0"}, {keys::kPath, "/dev/sda"},
                             {keys::kSize, 500000000000ull}});
    EXPECT_EQ(drivecell::title(disk), "WDC  01.0");
    EXPECT_EQ(drivecell::detailLines(Kind::Drive, disk),
              (std::vector<std::string>{"Type: Disk", "Mount Point: /dev/sda", "Size: 500.00 GB",
                                        "Volumes Contained: 0"}));
    Value withVolumes = disk;
    withVolumes.set(keys::kChildrenVolumeArray, Value(Value::Array{Value(1), Value(2)}));
    EXPECT_EQ(drivecell::detailLines(Kind::Drive, withVolumes)[3], "Volumes Contained: 2");
    const Value volume = dict({{keys::kWhetherVolume, true}, {keys::kVolumeName, "Photos"}, {keys::kContent, "FAT32"},
                               {keys::kSize, 1000000u}, {keys::kVolumeStart, 63u}, {keys::kPreferredBlockSize, 512}});
    EXPECT_EQ(drivecell::title(volume), "Photos");
    EXPECT_EQ(drivecell::detailLines(Kind::PTList, volume),
              (std::vector<std::string>{"Type: Volume", "Size: 1.00 MB", "File System: FAT32"}));
    EXPECT_EQ(drivecell::detailLines(Kind::ScanPTList, volume),
              (std::vector<std::string>{"Type: Volume", "Start Sector: 63 (32.26 KB in disk)", "Size: 1.00 MB",
                                        "File System: FAT32"}));
}

TEST(DriveCellText, RatingInStepsOfTen) {
    const struct {
        int64_t v;
        const char* name;
    } cases[] = {{-5, "0_5"}, {0, "0_5"}, {10, "0_5"}, {11, "1_"},  {20, "1_"},   {21, "1_5"},
                 {55, "3_"},  {90, "4_5"}, {91, "5_"}, {95, "5_"}, {100, "5_"}, {1000, "5_"}};
    for (const auto& c : cases)
        EXPECT_STREQ(drivecell::ratingImageName(c.v), c.name) << c.v;
}

TEST(DriveRowCell, StackIsCentredRightOfTheIcon) {
    const QRectF frame(0, 100, 400, 100);
    const auto l = DriveRowCell::layOut(frame, QSizeF(64, 64), false, {17, 14, 0, 14});
    EXPECT_EQ(l.icon, QRectF(10, 118, 64, 64));
    // 17 + 14 + 0 + 14 + 3 gaps of 5 = 60, centred on 150.
    ASSERT_EQ(l.lines.size(), 4u);
    EXPECT_EQ(l.lines[0], QRectF(84, 120, 306, 17));
    EXPECT_EQ(l.lines[1].top(), 142);
    EXPECT_EQ(l.lines[2].height(), 0); // a missing text keeps its place
    EXPECT_EQ(l.lines[3].top(), 166);
    EXPECT_TRUE(l.rating.isEmpty());
    const auto shifted = DriveRowCell::layOut(frame, QSizeF(64, 64), true, {17}, QSizeF(80, 16));
    EXPECT_EQ(shifted.icon.left(), 60);
    EXPECT_EQ(shifted.lines[0].left(), 134);
    EXPECT_EQ(shifted.rating, QRectF(134, 150 - 19 + 22, 80, 16));
}

TEST(LogicalDriveCell, TreeLines) {
    using S = LogicalDriveCell::Stroke;
    const QRectF frame(0, 0, 400, 100); // L 10, V 42, B 100, M 50
    const Value disk = dict({{keys::kChildrenVolumeArray, Value(Value::Array{Value(1)})}});
    EXPECT_EQ(LogicalDriveCell::treeStrokes(2, disk, frame),
              (std::vector<S>{{false, {10, 80}, {74, 80}, {}}, {false, {42, 80}, {42, 102}, {}}}));
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(2, dict({}), frame).empty()); // no volumes, no line
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(1, disk, frame).empty());

    auto vol = [](int i, int n) {
        return dict({{keys::kWhetherVolume, true}, {keys::kIndexOfChildVolume, i}, {keys::kTotalVolumesInADisk, n}});
    };
    EXPECT_EQ(LogicalDriveCell::treeStrokes(2, vol(0, 2), frame),
              (std::vector<S>{{false, {42, -1}, {42, 101}, {}},
                              {true, {47, 50}, {42, 45}, {47, 45}},
                              {false, {47, 50}, {57, 50}, {}}}));
    EXPECT_EQ(LogicalDriveCell::treeStrokes(2, vol(1, 2), frame),
              (std::vector<S>{{false, {42, -1}, {42, 44.5}, {}},
                              {true, {47, 49.5}, {42, 44.5}, {47, 44.5}},
                              {false, {47, 49.5}, {57, 49.5}, {}}}));
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(2, vol(2, 2), frame).empty());
    EXPECT_TRUE(LogicalDriveCell::treeStrokes(0, vol(0, 2), frame).empty());
}

// Warnings printed while painting fail the paint test.
struct WarningCatcher {
    static inline std::vector<QString> warnings;
    QtMessageHandler previous;
    WarningCatcher() {
        warnings.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings.push_back(msg);
        });
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
};

class DriveCellPaint : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        images::setImageFolder(std::filesystem::path(VEMLO_SOURCE_DIR) / "resources/bundle/images");
        loadSharedImages();
    }
    // Paints the row into an image; answers how many pixels are not the background.
    int paintRow(QStyledItemDelegate& cell, const Value& d, bool selected) {
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), QVariant::fromValue(d), modelroles::kDictionary);
        QImage image(420, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 420, 120);
            option.font = QFont();
            option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
            cell.paint(&p, option, model.index(0, 0));
        }
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += image.pixel(x, y) != qRgb(255, 255, 255);
        return drawn;
    }
};

TEST_F(DriveCellPaint, EveryCellPaintsItsRowWithoutWarnings) {
    WarningCatcher catcher;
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
    EXPECT_TRUE(catcher.warnings.empty()) << catcher.warnings.front().toStdString();
}

} // namespace
