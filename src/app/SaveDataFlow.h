#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "results/MarkedFilesWriter.h"

class QFileDialog;
class QWidget;
class Vemlo_Recovery_SoftwareAppDelegate;

// The window's side of saving marked files: the Save button's warning and folder chooser, the
// checks of the chosen folder (not on the disk being recovered, room for the marked data,
// writable), the saving thread with its sheet, elapsed time and Abort, and the results
// screen's buttons afterwards.
class SaveDataFlow : public QObject {
    Q_OBJECT
public:
    explicit SaveDataFlow(Vemlo_Recovery_SoftwareAppDelegate& delegate);
    ~SaveDataFlow() override;

    // The Save button.
    void saveData();
    // The chooser's completion with the chosen folder (empty: cancelled). A folder that is not
    // there yet is made first, unless the folder it would go into is refused as a destination.
    void folderChosen(const QString& path);
    // The Abort button of the saving sheet.
    void abortDataSaving();

    bool saving() const;
    // Waits (pumping the main thread) until the saving thread has ended.
    void waitUntilDone();
    // What the last save did.
    MarkedFilesWriter::Tally lastTally() const;

    // The folder dialog the chooser runs, titled and starting in the user's own folders.
    static std::unique_ptr<QFileDialog> makeFolderChooser(QWidget* parent);
    // The folder chooser; a modal folder dialog with the prompt "Save" unless replaced (tests).
    // A folder typed into it that is not there yet is answered as it is, to be made.
    std::function<QString()> chooseFolder;
    // Run on the saving thread once Abort is offered, before the writer starts; none unless set
    // (tests hold the writer there).
    std::function<void()> beforeWriting;

private:
    struct State;
    void restoreButtons();
    QString runFolderChooser();

    Vemlo_Recovery_SoftwareAppDelegate& delegate_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};
