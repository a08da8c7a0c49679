#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

// The result outline: it keeps the row under the pointer and paints that row, unless it is
// selected, with a faint highlight. Moving within a row repaints nothing; crossing to another
// row repaints exactly the old and the new row; leaving repaints the last one.
class OutlineViewHighlightingRow : public QTreeView {
    Q_OBJECT
public:
    explicit OutlineViewHighlightingRow(QWidget* parent = nullptr);

    // The row under the pointer (its first column), invalid for none.
    QModelIndex mouseOverRow() const { return mouseOverRow_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Repaints one whole row.
    virtual void markRowDirty(const QModelIndex& row);

private:
    bool mouseOverView_ = false;
    QPersistentModelIndex mouseOverRow_;
    QPersistentModelIndex lastOverRow_;
};
