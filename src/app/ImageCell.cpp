#include "app/ImageCell.h"

#include <QPainter>

QRectF ImageCell::imageRect(const QRectF& frame, QSizeF imageSize) {
    const QRectF inset = frame.adjusted(1, 0, -1, 0);
    return QRectF(QPointF(inset.left() + 15, inset.top() + (inset.height() - imageSize.height()) / 2),
                  imageSize);
}

void ImageCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    paintBackground(painter, option, index);

    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid())
        return;
    const QImage& image = imageFor(value);
    painter->save();
    painter->setClipRect(option.rect);
    if (!image.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(imageRect(option.rect, image.deviceIndependentSize()), image);
    } else {
        QFont font = option.font;
        font.setPixelSize(6);
        const QFontMetricsF metrics(font);
        const QRectF inset = QRectF(option.rect).adjusted(1, 0, -1, 0);
        const QRectF textRect(inset.left(), inset.top() + 0.7 * inset.height() - metrics.height() / 2,
                              inset.width(), metrics.height());
        painter->setFont(font);
        painter->setPen((option.state & QStyle::State_Selected) ? QColor(Qt::white) : QColor(Qt::black));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop,
                          metrics.elidedText(fallbackText(value), Qt::ElideRight, inset.width()));
    }
    painter->restore();
}
