#include "app/ProgressSheet.h"

#include "app/FocusChain.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

ProgressSheet::ProgressSheet(QWidget* window) : QDialog(window), cover_(new QWidget(window)) {
    // A child, not a window: QDialog makes itself a window until told otherwise.
    setWindowFlags(Qt::Widget);
    // Shown only when asked: a child not hidden by hand would appear with its window.
    hide();
    setFocusPolicy(Qt::StrongFocus);
    cover_->hide();
    cover_->setAutoFillBackground(true);
    QPalette dim = cover_->palette();
    dim.setColor(QPalette::Window, QColor(0, 0, 0, 48));
    cover_->setPalette(dim);
    window->installEventFilter(this);
}

// Escape and the close button both come here; the work's own end hides the sheet.
void ProgressSheet::reject() {}

void ProgressSheet::place() {
    QWidget* window = parentWidget();
    if (!window)
        return;
    cover_->setGeometry(window->rect());
    // Hung from the top of the window's content, as a sheet is.
    int top = 0;
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->menuWidget() && main->menuWidget()->isVisible())
        top = main->menuWidget()->geometry().bottom() + 1;
    const QSize want = sizeHint().expandedTo(minimumSizeHint()).expandedTo(minimumSize());
    const int width = std::min(want.width(), std::max(0, window->width() - 24));
    const int height = std::min(want.height(), std::max(0, window->height() - top));
    setGeometry((window->width() - width) / 2, top, width, height);
}

bool ProgressSheet::event(QEvent* e) {
    const bool handled = QDialog::event(e);
    // A longer line (the file being saved) asks for more room.
    if (e->type() == QEvent::LayoutRequest && isVisible())
        place();
    return handled;
}

// Keys, clicks and shortcuts meant for the window under the sheet. They reach the window's
// QWindow first and its widgets after; they are held back at the widgets, where the sheet's own
// controls can be told apart.
bool ProgressSheet::heldBack(QObject* receiver) const {
    auto* w = qobject_cast<QWidget*>(receiver);
    return w && parentWidget() && w->window() == parentWidget()->window() && w != this && !isAncestorOf(w);
}

bool ProgressSheet::eventFilter(QObject* watched, QEvent* e) {
    // The window is watched for its size at all times; what it is sent is held back only while
    // the sheet is up.
    if (!isVisible())
        return false;
    if (watched == parentWidget() && e->type() == QEvent::Resize)
        place();
    switch (e->type()) {
    case QEvent::ShortcutOverride: {
        // Taken, so the window's shortcuts stay quiet; the key itself still reaches the sheet.
        auto* w = qobject_cast<QWidget*>(watched);
        if (heldBack(watched) || w == this || isAncestorOf(w)) {
            e->accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return heldBack(watched);
    case QEvent::EnabledChange: {
        // A sheet can be shown before its Abort is offered; the keyboard it took for want of a
        // control goes to the control as soon as there is one.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isEnabled() && isAncestorOf(w) && window()->focusWidget() == this)
            if (QWidget* first = firstTabControlIn(this))
                first->setFocus(Qt::OtherFocusReason);
        return false;
    }
    case QEvent::Close:
        // The user does not close the window from under work in progress; the program still may.
        if (e->spontaneous() && watched == parentWidget()) {
            e->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void ProgressSheet::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    place();
    cover_->show();
    cover_->raise();
    raise();
    qApp->installEventFilter(this);
    if (QWidget* had = QApplication::focusWidget(); had && had != this && !isAncestorOf(had))
        focusBefore_ = had;
    // The keyboard comes to the sheet: its Abort, where it has one.
    QWidget* first = firstTabControlIn(this);
    (first ? first : this)->setFocus(Qt::OtherFocusReason);
}

void ProgressSheet::hideEvent(QHideEvent* e) {
    qApp->removeEventFilter(this);
    cover_->hide();
    QDialog::hideEvent(e);
    // The keyboard goes back where it was; Qt alone would pass it to whatever comes next in the
    // window, or to nothing.
    const QPointer<QWidget> before = std::exchange(focusBefore_, nullptr);
    QWidget* now = QApplication::focusWidget();
    if (now && now != this && !isAncestorOf(now))
        return;
    if (before && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
    else if (QWidget* first = parentWidget() ? firstTabControlIn(parentWidget()->window()) : nullptr)
        first->setFocus(Qt::OtherFocusReason);
}

void ProgressSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, -8.5, -0.5, -0.5), 8, 8);
    p.fillPath(frame, palette().window());
    p.setPen(palette().mid().color());
    p.drawPath(frame);
}
