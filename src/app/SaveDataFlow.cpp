#include "app/SaveDataFlow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <chrono>
#include <mutex>

#include "app/AlertPresenter.h"
#include "app/ControlText.h"
#include "app/MainWindow.h"
#include "app/ResultsScreen.h"
#include "app/StartFolder.h"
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

const char* const kChooserTitle = "Choose a folder for the recovered files";

// The toolkit's own folder chooser refuses a name typed for a folder that is not there yet;
// this one takes it, to be made once the folder it goes into has passed the checks. The class
// adds no meta-object, so a desktop's own chooser is still used where there is one.
class FolderChooser : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void setVisible(bool visible) override {
        QFileDialog::setVisible(visible);
        if (visible && !hooked_)
            hookNameField();
    }

protected:
    void accept() override {
        if (namesFolderToMake()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

private:
    bool namesFolderToMake() const {
        const QStringList chosen = selectedFiles();
        return chosen.size() == 1 && QFileInfo(chosen.first()).isAbsolute() && !QFileInfo::exists(chosen.first());
    }
    // The toolkit disables Save for such a name as it is typed; it is offered again afterwards.
    void hookNameField() {
        auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!field || !buttons || buttons->buttons().isEmpty())
            return;
        hooked_ = true;
        QAbstractButton* save = buttons->buttons().first();
        connect(field, &QLineEdit::textChanged, save, [this, field, save] {
            if (!field->text().trimmed().isEmpty() && namesFolderToMake())
                save->setEnabled(true);
        });
    }
    bool hooked_ = false;
};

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

std::unique_ptr<QFileDialog> SaveDataFlow::makeFolderChooser(QWidget* parent) {
    auto chooser = std::make_unique<FolderChooser>(parent, QString::fromLatin1(kChooserTitle), startFolder());
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    // The chooser itself writes nothing (no new folder, rename or delete of its own): a folder
    // is only made by the save, after the checks that keep it off the disk being recovered.
    chooser->setOption(QFileDialog::ReadOnly, true);
    chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    chooser->setLabelText(QFileDialog::FileName, QStringLiteral("Folder (new or existing):"));
    chooser->setWindowModality(Qt::WindowModal);
    return chooser;
}

QString SaveDataFlow::runFolderChooser() {
    if (chooseFolder)
        return chooseFolder();
    const std::unique_ptr<QFileDialog> chooser = makeFolderChooser(&delegate_.window());
    if (chooser->exec() != QDialog::Accepted || chooser->selectedFiles().isEmpty())
        return {};
    return chooser->selectedFiles().first();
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
    // Resolved once: the folder judged is the folder made and written, whatever links or ".."
    // the chosen text holds.
    const SaveDestinationCheck::Prepared ready =
        SaveDestinationCheck::prepareFolder(chosen.toStdString(), volume->cPath(), views.markedData());
    if (const std::optional<AlertRequest>& refused = ready.refusal) {
        delegate_.alertPresenter().runModal({refused->title, refused->message(), refused->defaultButton, {}, {}});
        return;
    }
    delegate_.resultsScreen().setSaving(true);
    setControlText(delegate_.window().control(QStringLiteral("textFieldSavedData")), QStringLiteral(" "));

    auto state = state_;
    Vemlo_Recovery_SoftwareAppDelegate* delegate = &delegate_;
    MarkedFilesSaver::Request request;
    request.root = views.dirRootTemp();
    request.path = ready.folder;
    request.source = SaveSource::ofVolume(*volume, volume->volumeContent);
    request.rules = SaveDestinationCheck::rulesFor(ready.facts.fileSystem);
    request.markedData = views.markedData();
    request.abortSaving = &state->abortSaving;
    request.showSavingProgress = &state->showSavingProgress;
    request.startElapsedTime = [state, delegate, hold = beforeWriting] {
        performOnMainThread(
            [state, delegate] {
                if (!state->alive.load())
                    return;
                delegate->markScanStart();
                delegate->startElapsedTimeThreadSavingData(
                    [state] { state->showSavingProgress.store(true, std::memory_order_release); });
            },
            true);
        if (hold)
            hold();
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
    thread_ = threads::start(
        "saving",
        [state, request, self] {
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
        },
        [state] { state->abortSaving.store(true, std::memory_order_release); });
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
