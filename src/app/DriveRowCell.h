#pragma once

#include <QIcon>
#include <QImage>

#include <string>
#include <vector>

#include "app/CellDelegate.h"
#include "app/DriveCellText.h"
#include "platform/Value.h"

// What the three drive-list cells share: an icon at the left of the row and, right of it, a
// bold title over smaller detail lines (and, for found volumes, a rating picture), stacked and
// centred on the row's middle. The row's dictionary comes from the model's dictionary role.
class DriveRowCell : public CellDelegate {
    Q_OBJECT
public:
    static constexpr qreal kIconSize = 64;

    // Where everything of a row goes.
    struct Layout {
        QRectF icon;
        std::vector<QRectF> lines; // title first
        QRectF rating;             // empty when the row has none
    };
    // The frame is narrowed by 10 on each side; the icon is centred on the row's middle at its
    // left edge (50 further right when shifted); the lines, 5 apart, and the rating picture
    // after them are centred as one stack on the middle, 10 right of the icon.
    static Layout layOut(const QRectF& frame, QSizeF iconSize, bool shiftIcon,
                         const std::vector<qreal>& lineHeights, QSizeF ratingSize = {});

    // The height a row of the kind needs to show its fullest stack unclipped.
    static int rowHeight(drivecell::Kind kind, const QFont& base);

    explicit DriveRowCell(drivecell::Kind kind, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    drivecell::Kind kind() const { return kind_; }

protected:
    // The row's icon (64 x 64 at most): the generic removable-media icon for a volume and the
    // hard-disk icon for a disk, unless a subclass knows better.
    virtual QIcon rowIcon(const Value& d) const;
    virtual bool shiftsIcon(const Value& d) const;
    // Anything drawn after the texts (the drive list's tree lines).
    virtual void paintAfter(QPainter* painter, const QRectF& frame, const Value& d,
                            const Layout& layout) const;

    static QFont titleFont(const QFont& base);
    static QFont detailFont(const QFont& base);

private:
    drivecell::Kind kind_;
};
