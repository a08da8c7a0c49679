#include "app/HoverButton.h"

#include <QCursor>

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) {}

HoverButton::Group HoverButton::groupOf(int32_t buttonID) {
    if (buttonID >= 1 && buttonID <= 3)
        return Group::MainScreen;
    if (buttonID >= 4 && buttonID <= 6)
        return Group::RecoverFiles;
    if (buttonID >= 7 && buttonID <= 9)
        return Group::RecoverPhotos;
    if (buttonID >= 10 && buttonID <= 12)
        return Group::RecoverPartitions;
    return Group::None;
}

void HoverButton::setImageNormal(const QIcon& normal, const QIcon& hover) {
    normal_ = normal;
    hover_ = hover;
    hovering_ = false;
}

void HoverButton::setAlternateImageNormal(const QIcon& normal, const QIcon& hover) {
    normalAlternate_ = normal;
    hoverAlternate_ = hover;
    hovering_ = false;
}

void HoverButton::resetButton() {
    hovering_ = false;
    if (resetWhenNotHovering_ && alternateState_ <= 1)
        setIcon(alternateState_ == 0 ? normal_ : normalAlternate_);
}

void HoverButton::mouseEntered() {
    hovering_ = true;
    if (alternateState_ == 0)
        setIcon(hover_);
    else if (alternateState_ == 1)
        setIcon(hoverAlternate_);
    if (onEntered)
        onEntered(*this);
    if (const Group g = groupOf(buttonID_); g != Group::None)
        emit groupEntered(g);
}

void HoverButton::mouseExited() {
    hovering_ = false;
    if (resetWhenNotHovering_ && alternateState_ <= 1)
        setIcon(alternateState_ == 0 ? normal_ : normalAlternate_);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    mouseEntered();
}

void HoverButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    mouseExited();
}

void HoverButton::followPointer() {
    if (!isVisible())
        return;
    if (rect().contains(mapFromGlobal(QCursor::pos()))) {
        if (!hovering_)
            mouseEntered();
    } else if (hovering_) {
        mouseExited();
    }
}

void HoverButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    followPointer();
}

void HoverButton::moveEvent(QMoveEvent* event) {
    QPushButton::moveEvent(event);
    followPointer();
}
