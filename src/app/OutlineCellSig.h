#pragma once

#include "app/CellDelegate.h"

// The "File Types" column of the signature outline: a folder icon and the category's name,
// or the file type's icon (by extension) and its name. It draws the model's cell list
// [kind, text, extension]; any other kind draws nothing.
class OutlineCellSig : public CellDelegate {
    Q_OBJECT
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
