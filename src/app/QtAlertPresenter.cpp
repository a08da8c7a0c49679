#include "app/QtAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/FocusChain.h"

QMessageBox::Icon QtAlertPresenter::iconFor(const AlertPanel& panel) {
    // Titles of failures start with "!"; a choice is a question; the rest inform.
    if (!panel.title.empty() && panel.title.front() == '!')
        return QMessageBox::Warning;
    if (panel.alternateButton || panel.otherButton)
        return QMessageBox::Question;
    return QMessageBox::Information;
}

namespace {

struct Buttons {
    QPushButton* defaultButton = nullptr;
    QPushButton* alternate = nullptr;
    QPushButton* other = nullptr;
    QPushButton* dismiss = nullptr;
};

Buttons compose(QMessageBox& box, const AlertPanel& panel) {
    box.setIcon(QtAlertPresenter::iconFor(panel));
    box.setWindowTitle(QString::fromStdString(panel.title));
    // Messages carry names read from disks: plain text only.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(panel.message));
    Buttons b;
    b.defaultButton = box.addButton(QString::fromStdString(panel.defaultButton), QMessageBox::AcceptRole);
    if (panel.alternateButton)
        b.alternate = box.addButton(QString::fromStdString(*panel.alternateButton), QMessageBox::RejectRole);
    if (panel.otherButton)
        b.other = box.addButton(QString::fromStdString(*panel.otherButton), QMessageBox::DestructiveRole);
    box.setDefaultButton(b.defaultButton);
    // Escape and the close button answer what the alert names, never a role Qt guesses; an alert
    // that Escape only dismisses gets a button nobody sees.
    QPushButton* escape = b.defaultButton;
    switch (panel.escapeButton) {
    case AlertButton::Alternate:
        escape = b.alternate ? b.alternate : b.defaultButton;
        break;
    case AlertButton::Other:
        escape = b.other ? b.other : b.defaultButton;
        break;
    case AlertButton::None:
        b.dismiss = box.addButton(QMessageBox::Cancel);
        b.dismiss->hide();
        escape = b.dismiss;
        break;
    case AlertButton::Default:
        break;
    }
    box.setEscapeButton(escape);
    return b;
}

} // namespace

int QtAlertPresenter::runModal(const AlertPanel& panel) {
    QMessageBox box(parent_);
    box.setWindowModality(Qt::ApplicationModal);
    const Buttons b = compose(box, panel);
    // An alert that waits for no answer and had the keyboard gets it back once this one is
    // answered; the window manager alone would hand it to the window behind both.
    QWidget* open = openAlert();
    const QPointer<QWidget> before = open && open == QApplication::activeWindow() ? open : nullptr;
    box.exec();
    if (before && before->isVisible())
        before->activateWindow();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == b.dismiss)
        return kAlertDismissed;
    if (clicked && clicked == b.alternate)
        return 0;
    if (clicked && clicked == b.other)
        return -1;
    return 1;
}

void QtAlertPresenter::show(const AlertPanel& panel) {
    auto* box = new QMessageBox(parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    compose(*box, panel);
    // It blocks nothing, yet the keyboard is its own until it is answered, as a modal alert's is.
    box->show();
    box->raise();
    box->activateWindow();
}
