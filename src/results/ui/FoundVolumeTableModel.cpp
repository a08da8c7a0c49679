/*
 * Presents a list of found entries as a read-only table of two text columns. setList() replaces
 * the whole list inside a model reset, and data() reads the texts from the entry on each request,
 * so nothing is cached apart from the list.
 */
#include "results/ui/FoundVolumeTableModel.h"

#include <QColor>

#include "common/Keys.h"

FoundVolumeTableModel::FoundVolumeTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void FoundVolumeTableModel::setList(Value::Array found) {
    beginResetModel();
    list_ = std::move(found);
    endResetModel();
}

int FoundVolumeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.size());
}

int FoundVolumeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FoundVolumeTableModel::data(const QModelIndex& index, int role) const {
    // This check keeps the unchecked list_ access below in range.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const Value& d = list_[static_cast<size_t>(index.row())];
    if (role == Qt::BackgroundRole)
        return QColor(255, 191, 128); // orange, half white
    // The background is a fixed light color, so the text is fixed too; a dark theme's light text
    // would be hard to read on it.
    if (role == Qt::ForegroundRole)
        return QColor(Qt::black);
    if (role != Qt::DisplayRole)
        return {};
    if (index.column() == FoundColumn)
        return QString::fromStdString(d[keys::kFoundColumn].toString());
    return QString::fromStdString(d[keys::kValidityColumn].at(0).toString());
}

QVariant FoundVolumeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == FoundColumn)
        return QStringLiteral("Found");
    if (section == ValidityColumn)
        return QStringLiteral("Validity");
    return {};
}
