#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

#include "common/AppController.h"
#include "platform/Value.h"

// The disks or volumes to scan, one row each, by the wizard's scan mode: volumes (0, 1, 2),
// every disk followed by its volumes (3), disks (4) or the HFS+ family volumes (5). A row's
// value, for its one column "Drives", is its dictionary; the cell draws it.
class DriveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DriveTableModel(QObject* parent = nullptr);

    // What the drive list shows after a scan mode was chosen: 0 volumes, 1 disks, 2 both.
    static int32_t displayDrvOrVolOrBoth(int32_t scanMode);

    void setLists(int32_t scanMode, DictList drives, DictList volumes, DictList volumesHFSOnly);
    // While set, the table has no rows.
    void setZeroTableViewDrivesList(bool zero);
    int32_t scanMode() const { return scanMode_; }

    // The row's dictionary; null for a row with none.
    Value rowDictionary(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuild();

    int32_t scanMode_ = -1;
    bool zero_ = true;
    DictList drives_, volumes_, volumesHFSOnly_;
    // Scan mode 3: the dictionary of each row, found by its "Volume and Drive Index".
    std::vector<Value> indexed_;
};
