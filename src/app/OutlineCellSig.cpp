#include "app/OutlineCellSig.h"

#include <QApplication>
#include <QPainter>

#include "app/InterfaceImages.h"
#include "app/OutlineCell.h"
#include "results/ui/ModelRoles.h"

void OutlineCellSig::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const QVariantList value = index.data(modelroles::kCellValue).toList();
    if (value.size() < 3)
        return;
    const int kind = value[0].toInt();
    if (kind != 1 && kind != 2)
        return;
    const QIcon icon = kind == 1 ? images::generic(images::Generic::Folder) : images::forExtension(value[2].toString());
    const QRectF inset = QRectF(option.rect).adjusted(10, 0, -10, 0);
    const qreal size = OutlineCell::kIconSize;
    const QRectF iconRect(inset.left(), inset.top() + inset.height() / 2 - size / 2, size, size);
    const QFont font = OutlineCell::textFont(option.font);
    const QFontMetricsF metrics(font);
    const qreal h = metrics.height() + 5;
    const QRectF textRect(iconRect.right() + 10, inset.top() + 0.7 * inset.height() - h / 2,
                          inset.width() - size - 10, h);
    painter->save();
    painter->setClipRect(option.rect);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    painter->drawPixmap(iconRect, pixmap, pixmap.rect());
    painter->setFont(font);
    painter->setPen((option.state & QStyle::State_Selected) ? QColor(Qt::white) : QColor(Qt::black));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(value[1].toString(), Qt::ElideRight, std::max<qreal>(textRect.width(), 0)));
    painter->restore();
}

QSize OutlineCellSig::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariantList value = index.data(modelroles::kCellValue).toList();
    const QFontMetrics metrics(OutlineCell::textFont(option.font));
    const QString text = value.size() >= 2 ? value[1].toString() : QString();
    return QSize(20 + OutlineCell::kIconSize + 10 + metrics.horizontalAdvance(text), std::max(20, metrics.height() + 6));
}
