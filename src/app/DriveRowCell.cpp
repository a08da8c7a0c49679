/*
 * Draws a list row: an icon at the left, and beside it a bold title, detail lines and, for found
 * volumes, a rating picture. paint gathers the texts, measures them, lets layOut place everything
 * and then draws into those rectangles. rowHeight computes the height from the same fonts and gaps
 * without looking at the row's data, so rows of one kind and font are equally high.
 */
#include "app/DriveRowCell.h"

#include <QPainter>

#include <cmath>

#include "app/InterfaceImages.h"
#include "common/Keys.h"
#include "results/ui/ModelRoles.h"

namespace {

constexpr qreal kInset = 10;
constexpr qreal kGap = 5;

qreal lineHeight(const QString& text, const QFont& font) {
    // An empty text takes no height, but layOut still counts it as a part and leaves its gap.
    return text.isEmpty() ? 0 : QFontMetricsF(font).height();
}

} // namespace

DriveRowCell::DriveRowCell(drivecell::Kind kind, QObject* parent) : CellDelegate(parent), kind_(kind) {}

QFont DriveRowCell::titleFont(const QFont& base) {
    QFont f = base;
    f.setBold(true);
    // A pixel size replaces the size of the base font, so the view's font decides the family but
    // not how large the text is.
    f.setPixelSize(14);
    return f;
}

QFont DriveRowCell::detailFont(const QFont& base) {
    QFont f = base;
    f.setBold(true);
    f.setPixelSize(11);
    return f;
}

// Centres the icon and the text stack separately on the row's middle. In a frame of 400 by 100 at
// the origin, with a 48-pixel icon and lines of 20, 14 and 14, the icon sits at (10, 26) and texts
// start at x 68 with width 322. The stack is 48 plus two gaps, 58, so the lines start at y 21, 46
// and 65.
DriveRowCell::Layout DriveRowCell::layOut(const QRectF& frame, QSizeF iconSize, bool shiftIcon,
                                          const std::vector<qreal>& lineHeights, QSizeF ratingSize) {
    Layout out;
    const qreal left = frame.left() + kInset;
    const qreal width = frame.width() - 2 * kInset;
    const qreal middle = frame.top() + frame.height() / 2;
    out.icon = QRectF(QPointF(left + (shiftIcon ? 50 : 0), middle - iconSize.height() / 2), iconSize);
    const bool hasRating = !ratingSize.isEmpty();
    qreal stack = 0;
    for (qreal h : lineHeights)
        stack += h;
    size_t parts = lineHeights.size();
    if (hasRating) {
        stack += ratingSize.height();
        ++parts;
    }
    // With no parts, the unsigned parts - 1 would wrap to a huge number.
    if (parts > 1)
        stack += kGap * static_cast<qreal>(parts - 1);
    const qreal textLeft = out.icon.right() + kInset;
    const qreal textWidth = width - iconSize.width() - kInset;
    qreal y = middle - stack / 2;
    for (qreal h : lineHeights) {
        out.lines.emplace_back(textLeft, y, textWidth, h);
        y += h + kGap;
    }
    // y already lies one gap below the last line.
    if (hasRating)
        out.rating = QRectF(QPointF(textLeft, y), ratingSize);
    return out;
}

QIcon DriveRowCell::rowIcon(const Value& d) const {
    return images::generic(drivecell::isVolumeRow(d) ? images::Generic::RemovableMedia
                                                     : images::Generic::HardDisk);
}

bool DriveRowCell::shiftsIcon(const Value&) const {
    return false;
}

// paint calls this last, still clipped to the row and before restore, so painter settings changed
// here don't reach the next row.
void DriveRowCell::paintAfter(QPainter*, const QRectF&, const Value&, const Layout&) const {}

void DriveRowCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    paintBackground(painter, option, index);

    const Value d = index.data(modelroles::kDictionary).value<Value>();
    const bool highlighted = option.state & QStyle::State_Selected;
    const QFont title = titleFont(option.font);
    const QFont detail = detailFont(option.font);

    // Partition rows carry no "WhetherVolume", yet their title is always the volume's name.
    const std::string titleText =
        kind_ == drivecell::Kind::Drive ? drivecell::title(d) : d[keys::kVolumeName].toString();
    // The title is entry 0 and the details follow; heights and layout.lines keep this order, so
    // one index serves all three.
    std::vector<QString> texts{QString::fromStdString(titleText)};
    for (const std::string& line : drivecell::detailLines(kind_, d))
        texts.push_back(QString::fromStdString(line));
    std::vector<qreal> heights;
    for (size_t i = 0; i < texts.size(); ++i)
        heights.push_back(lineHeight(texts[i], i == 0 ? title : detail));

    const QImage* rating = nullptr;
    if (kind_ == drivecell::Kind::ScanPTList) {
        const QImage& r = gRatingImages[static_cast<size_t>(
            drivecell::ratingImageIndex(d[keys::kVolumeValidity].toInt64()))];
        if (!r.isNull())
            rating = &r;
    }
    // Without a picture the size is empty, and layOut then reserves neither height nor gap for it.
    const QSizeF ratingSize = rating ? rating->deviceIndependentSize() : QSizeF();
    const QRectF frame = option.rect;
    const Layout layout = layOut(frame, QSizeF(kIconSize, kIconSize), shiftsIcon(d), heights, ratingSize);

    painter->save();
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QIcon icon = rowIcon(d);
    // Asking with the device's ratio gives a sharp icon on high-density screens; drawing below
    // uses the logical size.
    const QPixmap pixmap = icon.pixmap(QSize(kIconSize, kIconSize), ratio);
    if (!pixmap.isNull()) {
        const QSizeF own = pixmap.deviceIndependentSize();
        // QIcon may return a smaller pixmap than asked for, so it is centred in the icon's box
        // instead of stretched.
        const QRectF target(layout.icon.center() - QPointF(own.width() / 2, own.height() / 2), own);
        painter->drawPixmap(target, pixmap, pixmap.rect());
    }
    if (rating)
        painter->drawImage(layout.rating, *rating);
    for (size_t i = 0; i < texts.size(); ++i) {
        const QFont& font = i == 0 ? title : detail;
        painter->setFont(font);
        painter->setPen(highlighted ? QColor(Qt::white) : i == 0 ? QColor(Qt::black) : QColor(Qt::gray));
        const QRectF& r = layout.lines[i];
        // A narrow column can make the text width negative, hence the floor of 0.
        const QString shown =
            QFontMetricsF(font).elidedText(texts[i], Qt::ElideRight, std::max<qreal>(r.width(), 0));
        painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    }
    paintAfter(painter, frame, d, layout);
    painter->restore();
}

int DriveRowCell::rowHeight(drivecell::Kind kind, const QFont& base) {
    const qreal title = QFontMetricsF(titleFont(base)).height();
    const qreal detail = QFontMetricsF(detailFont(base)).height();
    const auto details = static_cast<qreal>(drivecell::maxDetailLines(kind));
    // Each detail line brings the gap above it. With a title of 17 and details of 14, a drive row
    // needs 17 + 5 * 19 = 112. A disk with fewer lines gets the same height, and layOut centres
    // its shorter stack.
    qreal stack = title + details * (detail + kGap);
    if (kind == drivecell::Kind::ScanPTList) {
        // The first picture's height stands for all ten; 16 is kept when it did not load.
        const QImage& r = gRatingImages.front();
        stack += (r.isNull() ? 16 : r.deviceIndependentSize().height()) + kGap;
    }
    // Room above and below the stack, so that neighbouring rows' texts never touch.
    return static_cast<int>(std::ceil(std::max(kIconSize, stack) + 2 * kGap));
}

QSize DriveRowCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The font must be the one paint uses, option.font, or the measured height would not fit the
    // drawn lines.
    return QSize(400, rowHeight(kind_, option.font));
}
