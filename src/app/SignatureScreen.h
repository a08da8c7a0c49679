#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

#include "signatures/SigNode.h"

class MainWindow;
class SignatureOutlineModel;
class Vemlo_Recovery_SoftwareAppDelegate;

// The signature list screen ("Signatures"): the signature tree of the current task loaded from
// its file (the backup file from the second reload on), the counts under the list, marking or
// unmarking everything, and the user's own file types added through the add sheet or removed.
// Every change is written at once (adding writes the main file and then the backup, removing
// the main file only); a failed write beeps and the change stays for this run.
class SignatureScreen : public QObject {
    Q_OBJECT
public:
    explicit SignatureScreen(Vemlo_Recovery_SoftwareAppDelegate& delegate);
    ~SignatureScreen() override;

    void loadSigData();
    // "Load File Types".
    void reloadSigData();
    void countSig();
    void selectAllSig();
    void deselectAllSig();
    void removeFileType();
    // The add sheet: shown, its OK (the checks, then the new file type), its Cancel.
    void addNewSig();
    void addNewSigOKClicked();
    void addNewSigCancelled();

    // How often the user asked to load the file types again since the screen was entered
    // (the wizard sets it to 0 on entering).
    int32_t sigDataLoadCount = 0;
    const std::shared_ptr<SigNode::List>& sigRootArray() const { return sigRootArray_; }
    // The marked file types.
    SigNode::List sigSelArray() const;

private:
    void connectControls();
    void showTree();
    void markEverything(bool mark);
    void setEnabled(const char* name, bool enabled);
    void setText(const char* name, const QString& text);
    bool write(bool backup);

    Vemlo_Recovery_SoftwareAppDelegate& delegate_;
    MainWindow& window_;
    SignatureOutlineModel& model_;
    std::shared_ptr<SigNode::List> sigRootArray_;
};
