#pragma once

#include "app/DriveRowCell.h"

// A row of the "Drives List": a mounted volume, a whole disk, or (display mode 2) every disk
// followed by its volumes, joined to their disk by tree lines.
class LogicalDriveCell : public DriveRowCell {
    Q_OBJECT
public:
    // One stroke of the tree lines: a straight segment, or a quarter circle of radius 5 about
    // `centre` from `from` to `to`.
    struct Stroke {
        bool arc;
        QPointF from, to, centre;
        bool operator==(const Stroke&) const = default;
    };
    // The tree lines of a row in a frame, by display mode and row dictionary (none unless 2).
    static std::vector<Stroke> treeStrokes(int32_t displayMode, const Value& d, const QRectF& frame,
                                           qreal iconWidth = kIconSize);

    explicit LogicalDriveCell(QObject* parent = nullptr);

    // 0 volumes, 1 disks, 2 disks each followed by its volumes.
    void setDisplayDrvOrVolOrBoth(int32_t mode) { displayDrvOrVolOrBoth_ = mode; }
    int32_t displayDrvOrVolOrBoth() const { return displayDrvOrVolOrBoth_; }

protected:
    QIcon rowIcon(const Value& d) const override;
    bool shiftsIcon(const Value& d) const override;
    void paintAfter(QPainter* painter, const QRectF& frame, const Value& d, const Layout& layout) const override;

private:
    int32_t displayDrvOrVolOrBoth_ = 0;
};
