#include "app/QtAlertPresenter.h"

#include <QMessageBox>
#include <QPushButton>

int QtAlertPresenter::runModal(const AlertPanel& panel) {
    QMessageBox box(parent_);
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
    if (panel.otherButton)
        box.addButton(QString::fromStdString(*panel.otherButton), QMessageBox::DestructiveRole);
    box.setDefaultButton(defaultButton);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked || clicked == defaultButton)
        return 1;
    return clicked == alternate ? 0 : -1;
}
