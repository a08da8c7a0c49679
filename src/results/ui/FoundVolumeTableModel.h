#pragma once

#include <QAbstractTableModel>

#include "platform/Value.h"

// The volume headers the lost-volume scan has found so far: "Found" shows the entry's
// "Found Column" text, "Validity" the first element of its "Validity Column", both on orange
// blended half and half with white.
class FoundVolumeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { FoundColumn, ValidityColumn, ColumnCount };

    explicit FoundVolumeTableModel(QObject* parent = nullptr);

    void setList(Value::Array found);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Value::Array list_;
};
