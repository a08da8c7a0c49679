#pragma once

#include <QMessageBox>

#include "app/AlertPresenter.h"

class QWidget;

// Alerts as application-modal message boxes whose texts are never read as markup; alerts that
// wait for nothing as message boxes that block no window.
class QtAlertPresenter : public AlertPresenter {
public:
    explicit QtAlertPresenter(QWidget* parent = nullptr) : parent_(parent) {}
    int runModal(const AlertPanel& panel) override;
    void show(const AlertPanel& panel) override;
    static QMessageBox::Icon iconFor(const AlertPanel& panel);

private:
    QWidget* parent_;
};
