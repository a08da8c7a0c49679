#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/InterfaceImages.h"
#include "app/ResultsScreen.h"
#include "app/SaveDataFlow.h"
#include "app/ResultsFixture.h"
#include "core/Volume.h"
#include "results/FinishedTree.h"
#include "results/SavePatternedImage.h"
#include "support/DiskFixture.h"
#include "support/Gate.h"

namespace {

namespace fs = std::filesystem;

// Runs fn once, as the watched widget is shown.
class OnShow : public QObject {
public:
    OnShow(QWidget* w, std::function<void()> fn) : fn_(std::move(fn)) { w->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && fn_)
            std::exchange(fn_, nullptr)();
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> fn_;
};

// Runs fn as the scope ends, however it ends.
class OnExit {
public:
    explicit OnExit(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~OnExit() { fn_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> fn_;
};

// The results screen showing a tree whose two files lie on a patterned image, and the
// delegate's saving flow with a chooser that answers the output folder.
class SaveDataFlowTest : public ResultsFixture {
protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        writePatternedImage(dir / "pattern.img", 64);
        fs::create_directory(dir / "out");
        FinishedTree t;
        t.dir(u"", u"Docs");
        t.putOnSectors(u"Docs", u"a.txt", 1000, 2, 2);
        t.putOnSectors(u"", u"b.txt", 512, 9, 1);
        t.finish();
        std::shared_ptr<Volume> v(
            Volume::initWithDictionary(disk::partitionDict(dir / "pattern.img", 512, 0, 64 * 512, "V", "FAT16")));
        ASSERT_TRUE(v);
        v->dirRoot = t.root;
        t.root = nullptr;
        ASSERT_NO_FATAL_FAILURE(show(v));
        screen().views().mark(screen().views().dirRootTemp(), 1);
        screen().countMarkedDataAndFiles();
        before = alerts->titles().size();
        flow().chooseFolder = [this] {
            ++chooserRuns;
            return QString::fromStdString((dir / "out").string());
        };
    }
    void TearDown() override {
        if (delegate)
            flow().waitUntilDone();
        ResultsFixture::TearDown();
    }
    SaveDataFlow& flow() { return delegate->saveDataFlow(); }
    // The files written, each of which must carry a name that says it is not whole.
    int partialFilesOnly() {
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
            if (e.is_regular_file()) {
                EXPECT_TRUE(e.path().filename().string().ends_with(".partial")) << e.path();
                ++files;
            }
        return files;
    }
    // Back, Home, the view switches and both saves.
    void expectTreeControlsEnabled(bool on) {
        for (const char* name :
             {"buttonGoToHomeFromTreeTab", "buttonTreeBackToPartitions", "buttonTreeFileTypesToggle",
              "buttonTreeShowDeleted", "saveButton", "saveScanButton"})
            EXPECT_EQ(enabled(name), on) << name;
    }
    // Every way the tree could be freed or rearranged, tried while a save reads it: none acts,
    // quitting and closing are refused, and a session request waits for the save to end.
    void tryToLoseTheTree() {
        NewDir* root = delegate->selectedVolume->dirRoot;
        const ResultTreeViews::View view = screen().views().view();
        expectTreeControlsEnabled(false);
        screen().gotoHomeFromTree();
        screen().treeBackButtonClicked();
        screen().toggleTreeFileTypes();
        screen().toggleTreeDeleted();
        screen().freeTree(true);
        EXPECT_FALSE(window().close());
        delegate->terminateApplication();
        writeFile(besideBundle("openFile.dat"), {0xFF, 0xFE, 'a', 0, '.', 0, 'z', 0, 's', 0, 'f', 0});
        delegate->openFilePathFileDetected();
        EXPECT_TRUE(fs::exists(besideBundle("openFile.dat")));
        EXPECT_EQ(log->count("open:a.zsf"), 0);
        EXPECT_FALSE(screen().busy()) << "no worker was started on the tree";
        EXPECT_EQ(window().currentTabIdentifier(), "Tree");
        EXPECT_EQ(delegate->selectedVolume->dirRoot.load(), root);
        EXPECT_EQ(screen().views().dirRootTemp(), root);
        EXPECT_EQ(screen().views().view(), view);
        EXPECT_EQ(log->count("quit"), 0);
    }
    // Once the save has ended the waiting request is taken.
    void requestTakenAfterTheSave() {
        delegate->openFilePathFileDetected();
        EXPECT_EQ(log->count("open:a.zsf"), 1);
        EXPECT_FALSE(fs::exists(besideBundle("openFile.dat")));
    }
    bool enabled(const char* name) { return window().control(name)->isEnabled(); }
    // The alerts of this test, after those of showing the tree.
    std::vector<std::string> titles() {
        auto t = alerts->titles();
        return {t.begin() + static_cast<long>(before), t.end()};
    }
    int chooserRuns = 0;
    size_t before = 0;
};

TEST_F(SaveDataFlowTest, SaveWarnsChoosesWritesAndRestoresTheScreen) {
    window().control<QAbstractButton>("saveButton")->click();
    EXPECT_EQ(chooserRuns, 1);
    EXPECT_FALSE(delegate->scanInfoOrSavingNotProcessing.load()) << "marking and quitting refused meanwhile";
    ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
    flow().waitUntilDone();
    ASSERT_EQ(titles(), (std::vector<std::string>{"Information", "Saving Completed"}));
    EXPECT_EQ(alerts->shown().back().message, "Saved at: " + (dir / "out").string());
    std::vector<uint8_t> a = patternOf({2, 3});
    a.resize(1000);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "Docs" / "a.txt"), a);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "b.txt"), patternOf({9}));
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_TRUE(enabled("buttonTreeBackToPartitions"));
    EXPECT_TRUE(enabled("saveScanButton"));
    EXPECT_FALSE(enabled("stopSaveButton"));
    EXPECT_TRUE(window().sheet("windowSavingData")->isHidden());
    EXPECT_EQ(window().control<QLabel>("textFieldSavedData")->text(), "Saved: 1.51 KB");
}

TEST_F(SaveDataFlowTest, NoOrEscapeAtTheWarningChoosesNothing) {
    for (int answer : {0, ScriptedAlertPresenter::kEscape}) {
        alerts->script({answer});
        flow().saveData();
        EXPECT_EQ(chooserRuns, 0);
        EXPECT_FALSE(flow().saving());
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
    EXPECT_EQ(titles(), (std::vector<std::string>{"Information", "Information"}));
}

TEST_F(SaveDataFlowTest, AFolderWithoutRoomIsRefusedBeforeAnythingIsWritten) {
    // More marked bytes than any file system here has free.
    NewDir* b = screen().views().dirRootTemp()->childArray[1];
    b->fileSize = UINT64_MAX / 2;
    screen().views().countMarkedDataAndFiles();
    flow().saveData();
    EXPECT_FALSE(flow().saving());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Information", "! Not enough free disk space"}));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    b->fileSize = 512;
}

// A folder typed into the chooser that is not there yet is made, then saved into; never where
// the folder it would go into is refused.
TEST_F(SaveDataFlowTest, AFolderNotThereYetIsMadeOnlyWhereTheFilesCouldGo) {
    std::vector<uint8_t> a = patternOf({2, 3});
    a.resize(1000);
    for (const char* folder : {"Recovered", "Found files/2026/photos"}) {
        SCOPED_TRACE(folder);
        const fs::path chosen = dir / "out" / folder;
        flow().folderChosen(QString::fromStdString(chosen.string()));
        ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
        flow().waitUntilDone();
        EXPECT_EQ(titles().back(), "Saving Completed");
        EXPECT_EQ(fileBytes(chosen / "Root" / "Docs" / "a.txt"), a);
        EXPECT_EQ(fileBytes(chosen / "Root" / "b.txt"), patternOf({9}));
    }

    writeFile(dir / "out" / "taken", {'x'});
    NewDir* b = screen().views().dirRootTemp()->childArray[1];
    struct Refusal {
        const char* folder;
        uint64_t bSize;
        const char* title;
        const char* inMessage;
    };
    const Refusal refusals[] = {
        {"No room/here", UINT64_MAX / 2, "! Not enough free disk space", "free space"},
        {"taken", 512, "! Can not save", "could not be made"},
        {"taken/below", 512, "! Can not save", "could not be made"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.folder);
        b->fileSize = r.bSize;
        screen().views().countMarkedDataAndFiles();
        flow().folderChosen(QString::fromStdString((dir / "out" / r.folder).string()));
        EXPECT_FALSE(flow().saving());
        EXPECT_EQ(titles().back(), r.title);
        EXPECT_NE(alerts->shown().back().message.find(r.inMessage), std::string::npos) << alerts->shown().back().message;
        EXPECT_FALSE(fs::is_directory(dir / "out" / r.folder));
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "No room"));
    b->fileSize = 512;
}

// The chooser itself hands on a name typed for a folder that is not there yet, and makes nothing.
TEST_F(SaveDataFlowTest, TheChooserTakesATypedNameOfAFolderNotThereYet) {
    fs::create_directory(dir / "out" / "Old");
    const std::unique_ptr<QFileDialog> chooser = SaveDataFlow::makeFolderChooser(&window());
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Choose a folder for the recovered files"));
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setDirectory(QString::fromStdString((dir / "out").string()));
    for (const char* name : {"New folder", "Old"}) {
        SCOPED_TRACE(name);
        chooser->show();
        auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        field->setText(QString::fromLatin1(name));
        auto* buttons = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(buttons);
        QAbstractButton* save = buttons->buttons().first();
        ASSERT_EQ(buttons->buttonRole(save), QDialogButtonBox::AcceptRole);
        EXPECT_EQ(save->text(), QStringLiteral("Save"));
        EXPECT_TRUE(save->isEnabled());
        save->click();
        EXPECT_EQ(chooser->result(), QDialog::Accepted);
        EXPECT_FALSE(chooser->isVisible());
        ASSERT_EQ(chooser->selectedFiles().size(), 1);
        EXPECT_EQ(fs::path(chooser->selectedFiles().first().toStdString()), dir / "out" / name);
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "New folder"));
    // Nor does the chooser make, rename or delete anything of its own, wherever it shows.
    chooser->show();
    for (auto* tool : chooser->findChildren<QToolButton*>(QStringLiteral("newFolderButton")))
        EXPECT_FALSE(tool->isVisible() && tool->isEnabled());
    chooser->reject();
}

// Abort is pressed with the mouse or, through the window as a user types, with Space or Return:
// the sheet is up before Abort is offered, and Abort takes the keyboard once it is.
TEST_F(SaveDataFlowTest, AbortEndsWithSavingAbortedAndNoWholeFileLeftUnfinished) {
    window().show(); // the sheet is drawn in the window: shown only with it
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    auto* abort = window().control<QAbstractButton>("stopSaveButton");
    const std::optional<Qt::Key> presses[] = {std::nullopt, Qt::Key_Space, Qt::Key_Return};
    for (const std::optional<Qt::Key> key : presses) {
        SCOPED_TRACE(key ? QKeySequence(*key).toString().toStdString() : std::string("click"));
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        before = alerts->titles().size();
        // The writer is held from the moment Abort is offered until the key has been handled, so
        // that no file is finished in between, however the threads are scheduled.
        const auto keyHandled = std::make_shared<Gate>();
        flow().beforeWriting = [keyHandled] { keyHandled->wait(); };
        const OnExit release([keyHandled] { keyHandled->release(); });
        flow().saveData();
        ASSERT_TRUE(waitFor([&] { return enabled("stopSaveButton"); }));
        if (key) {
            EXPECT_EQ(QApplication::focusWidget(), abort);
            QTest::keyClick(window().windowHandle(), *key);
        } else {
            abort->click();
        }
        keyHandled->release();
        ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
        flow().waitUntilDone();
        EXPECT_TRUE(flow().lastTally().aborted);
        ASSERT_EQ(titles().back(), "Saving Aborted");
        EXPECT_TRUE(alerts->shown().back().message.starts_with("Saving location was: " + (dir / "out").string()));
        EXPECT_LE(partialFilesOnly(), 1);
        EXPECT_TRUE(enabled("saveButton"));
    }
}

TEST_F(SaveDataFlowTest, WhileFilesAreSavedNothingFreesOrRearrangesTheTree) {
    window().show(); // the sheet is drawn in the window: shown only with it
    QDialog* sheet = window().sheet("windowSavingData");
    bool sheetTried = false;
    // The saving thread waits while the sheet is shown: Escape and the sheet's close button are
    // tried then, with the writer still to come.
    OnShow whenShown(sheet, [&] {
        sheetTried = true;
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_TRUE(sheet->isVisible()) << "Escape";
        EXPECT_FALSE(sheet->close());
        EXPECT_TRUE(sheet->isVisible()) << "close button";
        EXPECT_FALSE(delegate->scanInfoOrSavingNotProcessing.load());
    });
    window().control<QAbstractButton>("saveButton")->click();
    // The saving thread waits for this one before it writes anything.
    ASSERT_TRUE(flow().saving());
    tryToLoseTheTree();
    ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
    flow().waitUntilDone();
    EXPECT_TRUE(sheetTried);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Information", "Process Running", "Process Running",
                                                  "Saving Completed"}));
    std::vector<uint8_t> a = patternOf({2, 3});
    a.resize(1000);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "Docs" / "a.txt"), a);
    EXPECT_EQ(fileBytes(dir / "out" / "Root" / "b.txt"), patternOf({9}));
    expectTreeControlsEnabled(true);
    requestTakenAfterTheSave();
}

TEST_F(SaveDataFlowTest, WhileASessionIsSavedNothingFreesOrRearrangesTheTree) {
    const fs::path session = dir / "results.zsf";
    delegate->saveScanInfoToPath(session.string());
    // The session's writer reads the tree now; it tells this thread only when it has finished.
    tryToLoseTheTree();
    ASSERT_TRUE(waitFor([&] { return delegate->scanInfoOrSavingNotProcessing.load(); }));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Process Running", "Process Running",
                                                  "Recovery Session File Saved"}));
    EXPECT_TRUE(fs::exists(session));
    EXPECT_TRUE(delegate->selectedVolume->scanInfoSaved);
    expectTreeControlsEnabled(true);
    requestTakenAfterTheSave();
}

TEST_F(SaveDataFlowTest, ASaveStoppedByAReadErrorSaysItFailedAndNamesNoFileWhole) {
    // The disk can no longer be read once the folder is chosen.
    fs::remove(dir / "pattern.img");
    window().control<QAbstractButton>("saveButton")->click();
    ASSERT_TRUE(waitFor([&] { return !flow().saving(); }));
    flow().waitUntilDone();
    EXPECT_TRUE(flow().lastTally().deviceGone);
    ASSERT_FALSE(titles().empty());
    EXPECT_EQ(titles().back(), "! Saving Failed");
    EXPECT_TRUE(alerts->shown().back().message.starts_with("Saving location was: " + (dir / "out").string()));
    EXPECT_EQ(partialFilesOnly(), 1) << "the save stopped at the first file";
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
    EXPECT_TRUE(enabled("saveButton"));
}

} // namespace
