#include "app/OutlineViewHighlightingRow.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include "app/InterfaceImages.h"

OutlineViewHighlightingRow::OutlineViewHighlightingRow(QWidget* parent) : QTreeView(parent) {
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

void OutlineViewHighlightingRow::enterEvent(QEnterEvent* event) {
    QTreeView::enterEvent(event);
    mouseOverView_ = true;
}

void OutlineViewHighlightingRow::mouseMoveEvent(QMouseEvent* event) {
    QTreeView::mouseMoveEvent(event);
    mouseOverView_ = true;
    const QModelIndex at = indexAt(event->position().toPoint());
    const QModelIndex row = at.isValid() ? at.siblingAtColumn(0) : QModelIndex();
    mouseOverRow_ = row;
    if (QModelIndex(lastOverRow_) == row)
        return;
    if (lastOverRow_.isValid())
        markRowDirty(lastOverRow_);
    lastOverRow_ = row;
    if (row.isValid())
        markRowDirty(row);
}

void OutlineViewHighlightingRow::leaveEvent(QEvent* event) {
    QTreeView::leaveEvent(event);
    mouseOverView_ = false;
    if (mouseOverRow_.isValid())
        markRowDirty(mouseOverRow_);
    mouseOverRow_ = QPersistentModelIndex();
    lastOverRow_ = QPersistentModelIndex();
}

void OutlineViewHighlightingRow::markRowDirty(const QModelIndex& row) {
    const QRect r = visualRect(row);
    if (r.isValid())
        viewport()->update(QRect(0, r.top(), viewport()->width(), r.height()));
}

void OutlineViewHighlightingRow::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (!mouseOverView_ || !mouseOverRow_.isValid() || index.siblingAtColumn(0) != QModelIndex(mouseOverRow_))
        return;
    if (selectionModel() && selectionModel()->isSelected(index))
        return;
    const QImage& image = images::highlightImage();
    painter->save();
    painter->setOpacity(0.1);
    painter->drawImage(QRectF(option.rect.left(), option.rect.top(), viewport()->width(), option.rect.height()),
                       image, QRectF(0, 0, 1, image.height()));
    painter->restore();
}
