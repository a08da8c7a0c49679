#include "app/OutlineViewSigBGColor.h"

#include <QPainter>

OutlineViewSigBGColor::OutlineViewSigBGColor(QWidget* parent) : QTreeView(parent) {}

void OutlineViewSigBGColor::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QVariant colour = index.siblingAtColumn(0).data(Qt::BackgroundRole);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    if (colour.canConvert<QColor>() && !selected)
        painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), colour.value<QColor>());
    QTreeView::drawRow(painter, option, index);
}
