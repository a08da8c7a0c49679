#pragma once

#include <QImage>

#include "app/CellDelegate.h"

// What the two picture cells share: the picture at its own size, 15 right of the cell's
// (1-narrowed) left edge and centred on the row; the value as small text when the picture is
// missing.
class ImageCell : public CellDelegate {
    Q_OBJECT
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Where the picture goes in a cell frame.
    static QRectF imageRect(const QRectF& frame, QSizeF imageSize);

protected:
    // The picture for the cell's value (may be null), and the text shown instead.
    virtual const QImage& imageFor(const QVariant& value) const = 0;
    virtual QString fallbackText(const QVariant& value) const { return value.toString(); }
};
