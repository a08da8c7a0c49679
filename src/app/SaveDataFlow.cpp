#include "app/SaveDataFlow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>

#include <chrono>
#include <mutex>

#include "app/AlertPresenter.h"
#include "app/ControlText.h"
#include "app/MainWindow.h"
#include "app/ResultsScreen.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "core/Volume.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "results/MarkedFilesSaver.h"
#include "results/SaveDestinationCheck.h"

namespace {

const char* const kSameVolumeWarning =
    "Please ensure that you are not saving recovered data to the same volume from which you are recovering. "
    "Saving the recovered data to the same hard drive / volume would result in permanent data loss. Do you want "
    "to continue?";

} // namespace

// What the saving thread shares with the window; it outlives either side.
struct SaveDataFlow::State {
    std::atomic<bool> abortSaving{false};
    std::atomic<bool> showSavingProgress{false};
    std::atomic<bool> running{false};
    std::atomic<bool> alive{true}; // lowered on the main thread as the flow goes
    std::mutex mutex;
    MarkedFilesWriter::Tally tally;
};

SaveDataFlow::SaveDataFlow(Vemlo_Recovery_SoftwareAppDelegate& delegate)
    : delegate_(delegate), state_(std::make_shared<State>()) {
    if (auto* abort = delegate_.window().control<QAbstractButton>(QStringLiteral("stopSaveButton")))
        connect(abort, &QAbstractButton::clicked, this, [this] { abortDataSaving(); });
}

SaveDataFlow::~SaveDataFlow() {
    state_->abortSaving.store(true, std::memory_order_release);
    waitUntilDone();
    state_->alive.store(false);
}

bool SaveDataFlow::saving() const {
    return state_->running.load();
}

void SaveDataFlow::waitUntilDone() {
    // The thread may be waiting for the main thread: keep serving it until it has ended.
    while (state_->running.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        mainthread::pump();
    }
    if (thread_.joinable())
        thread_.join();
}

MarkedFilesWriter::Tally SaveDataFlow::lastTally() const {
    std::lock_guard lock(state_->mutex);
    return state_->tally;
}

void SaveDataFlow::abortDataSaving() {
    state_->abortSaving.store(true, std::memory_order_release);
}

QString SaveDataFlow::runFolderChooser() {
    if (chooseFolder)
        return chooseFolder();
    QFileDialog chooser(&delegate_.window());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    chooser.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    chooser.setWindowModality(Qt::WindowModal);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return {};
    return chooser.selectedFiles().first();
}

void SaveDataFlow::saveData() {
    if (saving())
        return;
    if (delegate_.window().previewWindow()->isVisible())
        delegate_.previewClose();
    const int answer = delegate_.alertPresenter().runModal(
        {"Information", kSameVolumeWarning, "Yes", std::string("No"), {}, AlertButton::Alternate});
    if (answer != 1)
        return;
    folderChosen(runFolderChooser());
}

void SaveDataFlow::folderChosen(const QString& chosen) {
    std::shared_ptr<Volume> volume = delegate_.selectedVolume;
    ResultTreeViews& views = delegate_.resultsScreen().views();
    if (chosen.isEmpty() || !volume || !views.dirRootTemp() || saving())
        return;
    const std::string path = chosen.toStdString();
    const SaveDestinationCheck::Facts facts = SaveDestinationCheck::inspect(path, volume->cPath());
    if (auto refused = SaveDestinationCheck::alertFor(SaveDestinationCheck::verdict(facts, views.markedData()))) {
        delegate_.alertPresenter().runModal({refused->title, refused->message(), refused->defaultButton, {}, {}});
        return;
    }
    delegate_.resultsScreen().setSaving(true);
    setControlText(delegate_.window().control(QStringLiteral("textFieldSavedData")), QStringLiteral(" "));

    auto state = state_;
    Vemlo_Recovery_SoftwareAppDelegate* delegate = &delegate_;
    MarkedFilesSaver::Request request;
    request.root = views.dirRootTemp();
    request.path = path;
    request.source = SaveSource::ofVolume(*volume, volume->volumeContent);
    request.rules = SaveDestinationCheck::rulesFor(facts.fileSystem);
    request.markedData = views.markedData();
    request.abortSaving = &state->abortSaving;
    request.showSavingProgress = &state->showSavingProgress;
    request.startElapsedTime = [state, delegate] {
        performOnMainThread(
            [state, delegate] {
                if (!state->alive.load())
                    return;
                delegate->markScanStart();
                delegate->startElapsedTimeThreadSavingData(
                    [state] { state->showSavingProgress.store(true, std::memory_order_release); });
            },
            true);
    };
    request.stopElapsedTime = [state, delegate] {
        performOnMainThread(
            [state, delegate] {
                if (state->alive.load())
                    delegate->setStopElapsedTimeThread(true);
            },
            true);
    };

    if (thread_.joinable())
        thread_.join();
    state->running.store(true);
    QObject* self = this;
    thread_ = threads::start("saving", [state, request, self] {
        // The volume and the shown tree stay while saving: Back and quitting are refused.
        const MarkedFilesSaver::Outcome out = MarkedFilesSaver::saveFilesAndFolders(request);
        {
            std::lock_guard lock(state->mutex);
            state->tally = out.tally;
        }
        performOnMainThread(
            [state, self] {
                if (state->alive.load())
                    static_cast<SaveDataFlow*>(self)->restoreButtons();
            },
            true);
        state->running.store(false);
    });
    if (!thread_.joinable()) {
        state->running.store(false);
        restoreButtons();
    }
}

void SaveDataFlow::restoreButtons() {
    delegate_.resultsScreen().setSaving(false);
    if (QWidget* abort = delegate_.window().control(QStringLiteral("stopSaveButton")))
        abort->setEnabled(false);
}
