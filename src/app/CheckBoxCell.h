#pragma once

#include "app/CellDelegate.h"

// The "Mark" columns: a check box centred in the cell that shows the mixed state; a click
// checks an unchecked or mixed box and clears a checked one.
class CheckBoxCell : public CellDelegate {
    Q_OBJECT
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    static QRect boxRect(const QStyleOptionViewItem& option);
};
