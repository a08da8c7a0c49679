/*
 * Paints a picture over the whole bar, then covers everything right of coverStart with a flat
 * colour. The figures and the picture are stored by separate setters, and only setImage asks for a
 * repaint.
 */
#include "app/ColorGradientView.h"

#include <QPainter>

ColorGradientView::ColorGradientView(QWidget* parent) : QWidget(parent) {}

void ColorGradientView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void ColorGradientView::setNumMarkedSig(int32_t marked, int32_t total) {
    numMarkedSig_ = marked;
    numTotalSig_ = total;
}

qreal ColorGradientView::coverStart(int32_t marked, int32_t total, qreal width) {
    if (total <= 0 || marked <= 0)
        return 0;
    const auto factor = static_cast<float>(width / static_cast<double>(total));
    // 57 of 228 on a bar 240 wide gives 60; the minimum keeps a count above the total from making
    // the cover's width negative.
    return std::min<qreal>(width, static_cast<qreal>(static_cast<float>(marked) * factor));
}

QSize ColorGradientView::sizeHint() const {
    return QSize(240, 16);
}

void ColorGradientView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF bar = rect();
    if (!image_.isNull())
        p.drawImage(bar, image_);
    const qreal start = coverStart(numMarkedSig_, numTotalSig_, bar.width());
    // The unmarked share in the desktop's colour for an inactive selection.
    p.fillRect(QRectF(start, 0, bar.width() - start, bar.height()),
               palette().color(QPalette::Inactive, QPalette::Midlight));
}
