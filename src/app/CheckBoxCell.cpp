/*
 * Shows a model's check state as a centred box and turns clicks and keys into changes of that
 * state. Painting and hit testing take the box from the same rectangle, so the clickable area
 * follows what is drawn. The cell keeps no state: it reads the check role each time and writes the
 * new value back through the model.
 */
#include "app/CheckBoxCell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace {

QStyle* styleOf(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

QRect CheckBoxCell::boxRect(const QStyleOptionViewItem& option) {
    QStyle* style = styleOf(option);
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    // QRect's centre rounds down, and the + 1 makes up for it: in a cell 20 wide the centre is 9,
    // so a box of 16 starts at 9 - 8 + 1 = 2 and leaves 2 free on both sides.
    return QRect(option.rect.center().x() - w / 2 + 1, option.rect.center().y() - h / 2 + 1, w, h);
}

void CheckBoxCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    paintBackground(painter, option, index);
    QStyle* style = styleOf(option);
    const QVariant state = index.data(Qt::CheckStateRole);
    // An index without a check state gets its background and no box.
    if (!state.isValid())
        return;
    QStyleOptionButton box;
    box.rect = boxRect(option);
    box.state = QStyle::State_Enabled;
    switch (state.value<Qt::CheckState>()) {
    case Qt::Checked:
        box.state |= QStyle::State_On;
        break;
    case Qt::PartiallyChecked:
        box.state |= QStyle::State_NoChange;
        break;
    case Qt::Unchecked:
        box.state |= QStyle::State_Off;
        break;
    }
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        box.state &= ~QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
}

QSize CheckBoxCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QStyle* style = styleOf(option);
    return QSize(style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget) + 16,
                 style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget) + 4);
}

bool CheckBoxCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    // Answering false leaves the event to the view. A mouse press ends up there too, so it can
    // still select the row.
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
        return false;
    const QVariant state = index.data(Qt::CheckStateRole);
    if (!state.isValid())
        return false;
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The box is widened by 3 on each side to make it easier to hit; a click elsewhere in the
        // cell toggles nothing.
        if (mouse->button() != Qt::LeftButton ||
            !boxRect(option).adjusted(-3, -3, 3, 3).contains(mouse->position().toPoint()))
            return false;
        if (event->type() == QEvent::MouseButtonDblClick)
            return true; // the release already toggled it
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
    } else {
        return false;
    }
    // Only a full check is cleared, so a partly checked item becomes checked. The answer is the
    // model's own, false if it refuses the value.
    const Qt::CheckState next = state.value<Qt::CheckState>() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    return model->setData(index, next, Qt::CheckStateRole);
}
