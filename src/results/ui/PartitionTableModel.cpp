/*
 * Gives each partition dictionary one row. The same entry is handed out whole for drawing and as
 * its volume name for display and accessibility, and setList() swaps the list inside a model
 * reset.
 */
#include "results/ui/PartitionTableModel.h"

#include "common/Keys.h"
#include "results/ui/ModelRoles.h"

PartitionTableModel::PartitionTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void PartitionTableModel::setList(Value::Array partitions) {
    beginResetModel();
    list_ = std::move(partitions);
    endResetModel();
}

int PartitionTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

int PartitionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant PartitionTableModel::data(const QModelIndex& index, int role) const {
    // The row test guards the unchecked list access below.
    if (!index.isValid() || index.column() != 0 || index.row() >= rowCount())
        return {};
    const Value& d = list_[static_cast<size_t>(index.row())];
    // The dictionary travels inside a QVariant, which needs the metatype declared in ModelRoles.h.
    if (role == modelroles::kDictionary)
        return QVariant::fromValue(d);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(d[keys::kVolumeName].toString());
    return {};
}

QVariant PartitionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("Drives");
    return {};
}
