#pragma once

#include "app/ImageCell.h"

// A rating picture for a validity percentage (steps of 10, as the found-volume cells).
class TableViewImageCell : public ImageCell {
    Q_OBJECT
public:
    using ImageCell::ImageCell;

protected:
    const QImage& imageFor(const QVariant& value) const override;
    QString fallbackText(const QVariant& value) const override { return QString::number(value.toLongLong()); }
};
