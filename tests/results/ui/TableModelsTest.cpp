/*
 * Checks three table models that show dictionaries as rows: drives and volumes, partitions, and
 * volumes found by a scan. Helpers build the dictionaries, the tests hand them over in lists, and
 * rows are read back through the display, background and dictionary roles. For the drive table,
 * the scan mode picks which of its lists supply the rows. In most tests a model tester watches the
 * lists being replaced.
 */
#include <QAbstractItemModelTester>
#include <QColor>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "results/ui/DriveTableModel.h"
#include "results/ui/FoundVolumeTableModel.h"
#include "results/ui/ModelRoles.h"
#include "results/ui/PartitionTableModel.h"
#include "results/ui/QtTestApp.h"

namespace {

// The index is the entry's row in the combined table of disks and volumes; the volume flag is what
// sets such an entry apart from a disk.
Value volume(const std::string& name, int index) {
    Value v = Value::dictionary();
    v.set(keys::kWhetherVolume, true);
    v.set(keys::kVolumeName, name);
    v.set(keys::kVolumeAndDriveIndex, index);
    return v;
}

DictList list(Value::Array a) {
    return std::make_shared<const Value::Array>(std::move(a));
}

// Two disks with three volumes in all, numbered disk by disk, each disk before its volumes.
struct Lists {
    Value::Array drives, volumes;
    Lists() {
        Value d1 = Value::dictionary();
        d1.set(keys::kDeviceModel, "Disk A");
        d1.set(keys::kVolumeAndDriveIndex, 0);
        Value d2 = Value::dictionary();
        d2.set(keys::kDeviceModel, "Disk B");
        d2.set(keys::kVolumeAndDriveIndex, 3);
        // Numbers continue across disks: Disk A is 0, its volumes are 1 and 2, Disk B is 3 and its
        // volume 4.
        const Value a1 = volume("A1", 1), a2 = volume("A2", 2), b1 = volume("B1", 4);
        d1.set(keys::kChildrenVolumeArray, Value(Value::Array{a1, a2}));
        d2.set(keys::kChildrenVolumeArray, Value(Value::Array{b1}));
        drives = {d1, d2};
        // The volume list in another order than the table's.
        volumes = {b1, a2, a1};
    }
};

std::string titleAt(const QAbstractItemModel& m, int row) {
    return m.data(m.index(row, 0)).toString().toStdString();
}

TEST(DriveTableModel, RowsByScanMode) {
    qtTestApp();
    Lists l;
    DriveTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const Value::Array hfsOnly{volume("H", 0)};
    auto set = [&](int mode) { model.setLists(mode, list(l.drives), list(l.volumes), list(hfsOnly)); };
    set(3);
    EXPECT_EQ(model.rowCount(), 0); // no rows until the list is loaded
    model.setZeroTableViewDrivesList(false);
    ASSERT_EQ(model.rowCount(), 5);
    // Row r shows the entry whose index is r. The volume list starts with B1, so taking entries by
    // position would give another order.
    const char* order[] = {"Disk A", "A1", "A2", "Disk B", "B1"};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(titleAt(model, r), order[r]) << r;
    EXPECT_TRUE(
        model.data(model.index(1, 0), modelroles::kDictionary).value<Value>().contains(keys::kWhetherVolume));

    // Modes 0 to 2 show the volume list in its own order, so B1 comes first; 4 shows the disks
    // alone and 5 the third list. Modes outside the known range, here -1 and 6, give no rows.
    const struct {
        int mode;
        int rows;
        const char* first;
    } cases[] = {{0, 3, "B1"}, {1, 3, "B1"}, {2, 3, "B1"}, {4, 2, "Disk A"},
                 {5, 1, "H"},  {-1, 0, ""},  {6, 0, ""}};
    for (const auto& c : cases) {
        set(c.mode);
        EXPECT_EQ(model.rowCount(), c.rows) << c.mode;
        if (c.rows) {
            EXPECT_EQ(titleAt(model, 0), c.first) << c.mode;
        }
    }
    // The results go with the rows seen above: 2 for disks and volumes together, 1 for disks alone
    // and 0 for the third list.
    EXPECT_EQ(DriveTableModel::displayDrvOrVolOrBoth(3), 2);
    EXPECT_EQ(DriveTableModel::displayDrvOrVolOrBoth(4), 1);
    EXPECT_EQ(DriveTableModel::displayDrvOrVolOrBoth(5), 0);
}

TEST(DriveTableModel, UnmatchedIndexGivesNoValue) {
    qtTestApp();
    Lists l;
    // Disk B moves from index 3 to 9, so no entry answers to row 3.
    l.drives[1].set(keys::kVolumeAndDriveIndex, 9);
    DriveTableModel model;
    model.setZeroTableViewDrivesList(false);
    model.setLists(3, list(l.drives), list(l.volumes), nullptr);
    // Rows are counted from the lists, not from the matches: two disks and three volumes still
    // make five. The unmatched row stays, with an invalid value and a null dictionary.
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_FALSE(model.data(model.index(3, 0)).isValid());
    EXPECT_TRUE(model.rowDictionary(3).isNull());
}

TEST(PartitionTableModel, ListsTheDictionaries) {
    qtTestApp();
    PartitionTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setList({volume("EFI", 0), volume("Data", 1)});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(titleAt(model, 1), "Data");
    // The dictionary role hands back the row's whole entry, so a caller can read keys that have no
    // column.
    EXPECT_EQ(
        model.data(model.index(0, 0), modelroles::kDictionary).value<Value>()[keys::kVolumeName].toString(),
        "EFI");
    // An empty list must remove the earlier rows, with the tester checking the change.
    model.setList({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(FoundVolumeTableModel, FoundTextAndFirstGradeOnOrange) {
    qtTestApp();
    FoundVolumeTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Value found = Value::dictionary();
    found.set(keys::kFoundColumn, "Volume Found @ Sector: 409640");
    found.set(keys::kValidityColumn, Value(Value::Array{Value("Valid"), Value("Partial Valid")}));
    model.setList({found});
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Volume Found @ Sector: 409640");
    // The validity entry is an array of grades, and the cell shows the first: "Valid", not
    // "Partial Valid".
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "Valid");
    EXPECT_EQ(model.data(model.index(0, 1), Qt::BackgroundRole).value<QColor>(), QColor(255, 191, 128));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Validity");
}

} // namespace
