#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// What the program's cells share: the row's background as the style draws it (selection,
// alternating colours), and the small icon with a line of text of the outline cells.
class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The background of the cell without the model's own text, icon or check box.
    void paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const;
    // A 16-point icon at the left of the (10-narrowed) cell, centred on the row; the text 10
    // right of it, in its own font and truncated at its tail, centred on 0.7 of the row's
    // height; white on a selected row, else black.
    static void paintIconAndText(QPainter* painter, const QStyleOptionViewItem& option, const QIcon& icon,
                                 const QString& text, const QFont& font, const QImage* overlay = nullptr);
    // The width and height an icon and its text ask for.
    static QSize iconAndTextSize(const QString& text, const QFont& font);
};
