#pragma once

#include <QAbstractTableModel>

#include "platform/Value.h"

// A list of partition dictionaries, one row each in the one column "Drives": the partitions
// read from a disk's partition map, or those the lost-volume scan found. The cell draws the
// row's dictionary.
class PartitionTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PartitionTableModel(QObject* parent = nullptr);

    void setList(Value::Array partitions);
    const Value::Array& list() const { return list_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Value::Array list_;
};
