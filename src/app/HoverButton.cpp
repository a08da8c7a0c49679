#include "app/HoverButton.h"

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) {}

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
    if (resetWhenNotHovering_)
        setIcon(normal());
}

void HoverButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    hovering_ = true;
    setIcon(hover());
    if (onEntered)
        onEntered(*this);
}

void HoverButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hovering_ = false;
    if (resetWhenNotHovering_)
        setIcon(normal());
}
