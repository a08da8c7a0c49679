/*
 * Serves the wizard's drive list as a flat table whose source depends on the scan mode. Modes
 * other than 3 read one of the given lists directly; mode 3 reads indexed_, which setLists() has
 * rebuild() fill from disks and volumes together. rowCount() and rowDictionary() must choose the
 * same source for a mode, since the row check in one guards the element access in the other.
 */
#include "results/ui/DriveTableModel.h"

#include "common/DiskTitle.h"
#include "common/Keys.h"
#include "results/ui/ModelRoles.h"

namespace {

// A list that was not given reads as an empty one, so callers need no null test. The static array
// outlives the returned reference.
const Value::Array& listOf(const DictList& l) {
    static const Value::Array empty;
    return l ? *l : empty;
}

// The text a row is known by (for accessibility and the selection's description).
QString rowTitle(const Value& d) {
    if (d.contains(keys::kWhetherVolume))
        return QString::fromStdString(d[keys::kVolumeName].toString());
    return QString::fromStdString(diskTitle(d));
}

} // namespace

DriveTableModel::DriveTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int32_t DriveTableModel::displayDrvOrVolOrBoth(int32_t scanMode) {
    if (scanMode == 3)
        return 2;
    if (scanMode == 4)
        return 1;
    return 0;
}

void DriveTableModel::setLists(int32_t scanMode, DictList drives, DictList volumes, DictList volumesHFSOnly) {
    beginResetModel();
    scanMode_ = scanMode;
    drives_ = std::move(drives);
    volumes_ = std::move(volumes);
    volumesHFSOnly_ = std::move(volumesHFSOnly);
    // indexed_ depends on the mode and on both lists, so it is rebuilt after they are set and
    // before views are told to read again.
    rebuild();
    endResetModel();
}

void DriveTableModel::setZeroTableViewDrivesList(bool zero) {
    beginResetModel();
    zero_ = zero;
    endResetModel();
}

void DriveTableModel::rebuild() {
    indexed_.clear();
    if (scanMode_ != 3)
        return;
    // Two disks and three volumes make five rows, so indexes 0 to 4 are accepted.
    const size_t rows = listOf(drives_).size() + listOf(volumes_).size();
    indexed_.assign(rows, Value());
    std::vector<bool> found(rows, false);
    auto place = [&](const Value& d) {
        if (!d.contains(keys::kVolumeAndDriveIndex))
            return;
        const int64_t at = d[keys::kVolumeAndDriveIndex].toInt64();
        // An index out of range or already taken is dropped. A row that no dictionary claims keeps
        // its null Value and still counts as a row.
        if (at < 0 || static_cast<uint64_t>(at) >= rows || found[static_cast<size_t>(at)])
            return;
        found[static_cast<size_t>(at)] = true;
        indexed_[static_cast<size_t>(at)] = d;
    };
    // Disk by disk, each disk before its volumes: the first match of an index holds.
    for (const Value& disk : listOf(drives_)) {
        place(disk);
        for (const Value& volume : disk[keys::kChildrenVolumeArray].arrayRef())
            place(volume);
    }
}

Value DriveTableModel::rowDictionary(int row) const {
    // rowCount() also covers the zeroed state, so a hidden table gives null here even though its
    // lists are still held.
    if (row < 0 || row >= rowCount())
        return {};
    const auto r = static_cast<size_t>(row);
    switch (scanMode_) {
    case 0:
    case 1:
    case 2:
        return listOf(volumes_).at(r);
    case 3:
        return indexed_.at(r);
    case 4:
        return listOf(drives_).at(r);
    case 5:
        return listOf(volumesHFSOnly_).at(r);
    default:
        return {};
    }
}

int DriveTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no rows below a row, so a valid parent gets 0.
    if (parent.isValid() || zero_)
        return 0;
    switch (scanMode_) {
    case 0:
    case 1:
    case 2:
        return static_cast<int>(listOf(volumes_).size());
    case 3:
        return static_cast<int>(indexed_.size());
    case 4:
        return static_cast<int>(listOf(drives_).size());
    case 5:
        return static_cast<int>(listOf(volumesHFSOnly_).size());
    default:
        return 0;
    }
}

int DriveTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant DriveTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0)
        return {};
    const Value d = rowDictionary(index.row());
    // In scan mode 3 this is a row whose index no dictionary carried; it shows blank.
    if (d.isNull())
        return {};
    if (role == modelroles::kDictionary)
        return QVariant::fromValue(d);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return rowTitle(d);
    return {};
}

QVariant DriveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("Drives");
    return {};
}
