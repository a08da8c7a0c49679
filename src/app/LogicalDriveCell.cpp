#include "app/LogicalDriveCell.h"

#include <QPainter>
#include <QPainterPath>

#include "app/InterfaceImages.h"
#include "common/Keys.h"

LogicalDriveCell::LogicalDriveCell(QObject* parent) : DriveRowCell(drivecell::Kind::Drive, parent) {}

QIcon LogicalDriveCell::rowIcon(const Value& d) const {
    if (drivecell::isVolumeRow(d)) {
        const QIcon mounted = images::forMountedPath(QString::fromStdString(d[keys::kMountedPath].toString()));
        if (!mounted.isNull())
            return mounted;
    }
    return DriveRowCell::rowIcon(d);
}

bool LogicalDriveCell::shiftsIcon(const Value& d) const {
    return drivecell::isVolumeRow(d);
}

std::vector<LogicalDriveCell::Stroke> LogicalDriveCell::treeStrokes(int32_t displayMode, const Value& d,
                                                                    const QRectF& frame, qreal iconWidth) {
    std::vector<Stroke> out;
    if (displayMode != 2)
        return out;
    const qreal left = frame.left() + 10;
    const qreal top = frame.top();
    const qreal bottom = frame.bottom();
    const qreal middle = frame.top() + frame.height() / 2;
    const qreal v = left + iconWidth / 2;
    if (!drivecell::isVolumeRow(d)) {
        if (d.contains(keys::kChildrenVolumeArray)) {
            out.push_back({false, {left, bottom - 20}, {left + iconWidth, bottom - 20}, {}});
            out.push_back({false, {v, bottom - 20}, {v, bottom + 2}, {}});
        }
        return out;
    }
    const int64_t i = d[keys::kIndexOfChildVolume].toInt64();
    const int64_t n = d[keys::kTotalVolumesInADisk].toInt64();
    if (i > n - 1)
        return out;
    const qreal y = i < n - 1 ? middle : middle - 0.5;
    if (i < n - 1)
        out.push_back({false, {v, top - 1}, {v, bottom + 1}, {}});
    else
        out.push_back({false, {v, top - 1}, {v, y - 5}, {}});
    out.push_back({true, {v + 5, y}, {v, y - 5}, {v + 5, y - 5}});
    out.push_back({false, {v + 5, y}, {v + 15, y}, {}});
    return out;
}

void LogicalDriveCell::paintAfter(QPainter* painter, const QRectF& frame, const Value& d, const Layout&) const {
    const auto strokes = treeStrokes(displayDrvOrVolOrBoth_, d, frame);
    if (strokes.empty())
        return;
    painter->setClipping(false);
    QPen pen(Qt::gray, 4, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    for (const Stroke& s : strokes) {
        QPainterPath path(s.from);
        if (s.arc) {
            const QRectF circle(s.centre - QPointF(5, 5), QSizeF(10, 10));
            path.arcTo(circle, 270, -90);
        } else {
            path.lineTo(s.to);
        }
        painter->drawPath(path);
    }
}
