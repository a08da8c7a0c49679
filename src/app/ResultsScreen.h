#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "results/ResultTreeViews.h"

class MainWindow;
class OutlineViewHighlightingRow;
class ResultOutlineModel;
class Vemlo_Recovery_SoftwareAppDelegate;
class Volume;

// The results screen ("Tree"): the selected Volume's finished tree in the result outline, in
// the Data View or the File Types View, with all entries or deleted ones only; the totals and
// the marked figures; the sheet that stops a running scan; and the way back, which frees the
// tree. Views are arranged and the tree is freed on a worker thread while a sheet is shown;
// the outline shows no tree meanwhile, so nothing reads the tree while it changes.
class ResultsScreen : public QObject {
    Q_OBJECT
public:
    explicit ResultsScreen(Vemlo_Recovery_SoftwareAppDelegate& delegate);
    ~ResultsScreen() override;

    // "Tree Complete": the tree of the selected Volume is the one to show next.
    void treeComplete();
    // Shows the selected Volume's finished tree in the Data View with all entries; whenShown
    // runs once it is on the screen.
    void showTree(std::function<void()> whenShown = {});
    // The outline and the figures again for the view shown now.
    void showTreeModified();
    // Counts the marked files again (after marks changed elsewhere) and shows the figures.
    void countMarkedDataAndFiles();

    // The two view buttons of the screen.
    void toggleTreeFileTypes();
    void toggleTreeDeleted();

    // The stop sheet of a running scan and its two answers.
    void stopTreeThread();
    void abortTreeThread();
    void dontAbortTreeThread();

    // Back and home from the results, after the "Important Tip" question.
    void treeBackButtonClicked();
    void gotoHomeFromTree();
    // Frees the tree and the selected Volume; with reloadDrives, goes back to the disk list.
    void freeTree(bool reloadDrives);
    // The data tree with all its entries again (before a recovery session is written).
    void returnTree();

    // Readers of the tree that must have stopped before it is rearranged or freed (find,
    // preview): each raises its abort flag and returns once its thread has ended. Run on the
    // worker thread.
    std::vector<std::function<void()>> treeReaderStops;
    // What the screen's other buttons do, supplied by saving, sessions, find and preview.
    std::function<void()> saveMarkedFiles;
    std::function<void()> preview;

    ResultTreeViews& views() const { return *views_; }
    ResultOutlineModel& model() const { return *model_; }
    OutlineViewHighlightingRow& outline() const { return *outline_; }
    // Whether a view is being arranged or a tree freed.
    bool busy() const { return workerBusy_->load(); }
    // Whether something reads or changes the tree now: a view or freeing worker, or a save of
    // files or of a recovery session. Nothing may free or rearrange the tree meanwhile.
    bool treeInUse() const;
    // A save of files or of a recovery session starts or ends: the controls that would free or
    // rearrange the tree under it (Back, Home, the view switches), preview and both saves are
    // off while it runs, and marking and quitting are refused (the busy flag).
    void setSaving(bool saving);
    // Waits for the worker of a switch or of freeing to end (tests, shutting down).
    void waitForWorker();
    // Runs fn on the main thread once no view is being arranged and no tree freed: at once
    // when none is, else after that work has ended and the screen has taken its result.
    void whenIdle(std::function<void()> fn);
    // The program ends: the shown tree is freed with its views (every thread has stopped).
    void freeShownTreeAtQuit();
    // A scan starts on volume with typesSearched of the typesListed file types of its list: what
    // it searches (those types and its range, as they stand now) is what an empty result of that
    // Volume speaks of; lists emptied by the scan's end cannot say it later.
    void scanStarted(const std::shared_ptr<Volume>& volume, size_t typesSearched, size_t typesListed);

private:
    void layOutPage();
    void connectControls();
    void setViewButtons();
    void showTotals();
    void showEmptyMessage();
    void showMarkedFigures();
    void selectionChanged();
    // Preview is offered for a selected file; answers the selected node.
    const NewDir* enablePreviewOfSelection();
    // Runs work on the worker thread, then done on the main thread (unless the screen went).
    void runOnWorker(std::function<void()> work, std::function<void()> done);
    void finishShowTree(bool fromSession);
    void prepareView(ResultTreeViews::View next, bool fileTypesButton);
    void finishFree(bool reloadDrives);
    void endReturningSheet();
    void showDriveListTab();
    void stopTreeReaders();
    bool askBeforeLeaving();
    void restoreWindowFrame();
    void setText(const char* name, const QString& text);
    void setEnabled(const char* name, bool enabled);
    void animate(const char* indicator, bool on);
    void showBusySheet(const char* sheet, const char* indicator);
    void showSheet(const char* name, bool show);

    Vemlo_Recovery_SoftwareAppDelegate& delegate_;
    MainWindow& window_;
    std::shared_ptr<ResultTreeViews> views_;
    ResultOutlineModel* model_;
    OutlineViewHighlightingRow* outline_ = nullptr;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::shared_ptr<std::atomic<bool>> workerBusy_;
    uint32_t filesInTree_ = 0; // files of the whole tree, as the last full view counted them
    // What the last scan started searched, for its Volume only (a reopened session has none).
    std::weak_ptr<Volume> searchedVolume_;
    bool searchedEveryFileType_ = false;
    bool searchedWholeRange_ = false;
    std::vector<std::function<void()>> idleWaiters_;
};
