/*
 * Draws the parts that the program's cells have in common, in two separate steps. The background
 * goes through the widget's style, with the model's own content stripped from the option. The icon
 * and text are then placed by fixed distances within the row, and the size calculation uses the
 * same distances, so a change to one must be made in the other. No state is kept between calls.
 */
#include "app/CellDelegate.h"

#include <QApplication>
#include <QPainter>

namespace {
constexpr qreal kIconSize = 16;
}

void CellDelegate::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Cleared after initStyleOption, which would otherwise fill them in again from the model.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
}

void CellDelegate::paintIconAndText(QPainter* painter, const QStyleOptionViewItem& option, const QIcon& icon,
                                    const QString& text, const QFont& font, const QImage* overlay) {
    const QRectF inset = QRectF(option.rect).adjusted(10, 0, -10, 0);
    const QRectF iconRect(inset.left(), inset.top() + inset.height() / 2 - kIconSize / 2, kIconSize,
                          kIconSize);
    const QFontMetricsF metrics(font);
    const qreal h = metrics.height() + 5;
    // In a 200 by 20 row at 0,0 the icon covers x 10 to 26 and the text 36 to 190. With a font
    // height of 15, h is 20 and the text starts at y = 14 - 10 = 4.
    const QRectF textRect(iconRect.right() + 10, inset.top() + 0.7 * inset.height() - h / 2,
                          inset.width() - kIconSize - 10, h);
    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Asks for enough pixels for a high-density screen; the pixmap is still drawn into 16 logical
    // points.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = icon.pixmap(QSize(kIconSize, kIconSize), ratio);
    painter->drawPixmap(iconRect, pixmap, pixmap.rect());
    // A mark goes over this row's drawing only, never into the shared icon.
    if (overlay && !overlay->isNull())
        painter->drawImage(QRectF(iconRect.topLeft() + QPointF(10, 0), overlay->deviceIndependentSize()),
                           *overlay);
    painter->setFont(font);
    painter->setPen((option.state & QStyle::State_Selected) ? QColor(Qt::white) : QColor(Qt::black));
    // A cell narrower than 46 would give a negative text width, so it is held at zero.
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(textRect.width(), 0)));
    painter->restore();
}

QSize CellDelegate::iconAndTextSize(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    // Margins of 10 on both sides, the icon and the gap before the text: text 100 wide asks for
    // 146, which leaves its rectangle exactly 100.
    return QSize(20 + static_cast<int>(kIconSize) + 10 + metrics.horizontalAdvance(text),
                 std::max(20, metrics.height() + 6));
}
