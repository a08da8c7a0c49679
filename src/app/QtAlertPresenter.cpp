#include "app/QtAlertPresenter.h"

#include <QMessageBox>
#include <QPushButton>

QMessageBox::Icon QtAlertPresenter::iconFor(const AlertPanel& panel) {
    // Titles of failures start with "!"; a choice is a question; the rest inform.
    if (!panel.title.empty() && panel.title.front() == '!')
        return QMessageBox::Warning;
    if (panel.alternateButton || panel.otherButton)
        return QMessageBox::Question;
    return QMessageBox::Information;
}

int QtAlertPresenter::runModal(const AlertPanel& panel) {
    QMessageBox box(parent_);
    box.setIcon(iconFor(panel));
    box.setWindowTitle(QString::fromStdString(panel.title));
    // Messages carry names read from disks: plain text only.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(panel.message));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* defaultButton =
        box.addButton(QString::fromStdString(panel.defaultButton), QMessageBox::AcceptRole);
    QPushButton* alternate = nullptr;
    if (panel.alternateButton)
        alternate = box.addButton(QString::fromStdString(*panel.alternateButton), QMessageBox::RejectRole);
    QPushButton* other = nullptr;
    if (panel.otherButton)
        other = box.addButton(QString::fromStdString(*panel.otherButton), QMessageBox::DestructiveRole);
    box.setDefaultButton(defaultButton);
    // Escape and the close button answer what the alert names, never a role Qt guesses; an alert
    // that Escape only dismisses gets a button nobody sees.
    QPushButton* dismiss = nullptr;
    QPushButton* escape = defaultButton;
    switch (panel.escapeButton) {
    case AlertButton::Alternate:
        escape = alternate ? alternate : defaultButton;
        break;
    case AlertButton::Other:
        escape = other ? other : defaultButton;
        break;
    case AlertButton::None:
        dismiss = box.addButton(QMessageBox::Cancel);
        dismiss->hide();
        escape = dismiss;
        break;
    case AlertButton::Default:
        break;
    }
    box.setEscapeButton(escape);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == dismiss)
        return kAlertDismissed;
    if (clicked && clicked == alternate)
        return 0;
    if (clicked && clicked == other)
        return -1;
    return 1;
}

void QtAlertPresenter::show(const AlertPanel& panel) {
    auto* box = new QMessageBox(parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(iconFor(panel));
    box->setWindowTitle(QString::fromStdString(panel.title));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(panel.message));
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(box->addButton(QString::fromStdString(panel.defaultButton), QMessageBox::AcceptRole));
    box->show();
}
