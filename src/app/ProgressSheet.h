#pragma once

#include <QDialog>

// A sheet that shows work in progress: it goes when the work ends (or by its own Abort), never by
// Escape or its close button, so the window never looks idle while a worker still reads the tree.
class ProgressSheet : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override;
};
