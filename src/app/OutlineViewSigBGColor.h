#pragma once

#include <QTreeView>

// The signature outline: each row is filled across its whole width with the colour the model
// gives its first column (categories and user-added file types have their own colours).
class OutlineViewSigBGColor : public QTreeView {
    Q_OBJECT
public:
    explicit OutlineViewSigBGColor(QWidget* parent = nullptr);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
