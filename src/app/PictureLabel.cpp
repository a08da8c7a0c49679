#include "app/PictureLabel.h"

#include <QPainter>

PictureLabel::PictureLabel(Mode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureLabel::setMode(Mode mode) {
    mode_ = mode;
    update();
}

QSize PictureLabel::sizeHint() const {
    return QSize(160, 100);
}

QSize PictureLabel::minimumSizeHint() const {
    return QSize(16, 16);
}

void PictureLabel::paintEvent(QPaintEvent*) {
    const QPixmap picture = pixmap();
    if (picture.isNull())
        return;
    const QSizeF own = picture.deviceIndependentSize();
    if (own.isEmpty())
        return;
    const QRectF area = contentsRect();
    QSizeF drawn = own.scaled(area.size(), mode_ == Mode::Fill ? Qt::KeepAspectRatioByExpanding
                                                              : Qt::KeepAspectRatio);
    // Never blown up past twice its own size: a small picture stays crisp.
    if (mode_ == Mode::Fit && drawn.width() > own.width() * 2)
        drawn = own * 2;
    const QRectF target(area.center().x() - drawn.width() / 2, area.center().y() - drawn.height() / 2,
                        drawn.width(), drawn.height());
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(area);
    p.drawPixmap(target, picture, QRectF(picture.rect()));
}
