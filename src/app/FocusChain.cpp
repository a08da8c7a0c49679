#include "app/FocusChain.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

QWidget* firstTabControlIn(QWidget* container) {
    if (!container)
        return nullptr;
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain())
        if (container->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            w->isVisibleTo(container) && w->isEnabled())
            return w;
    return nullptr;
}

QWidget* openAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !box->isModal())
            return box;
    return nullptr;
}
