#include <QAction>
#include <QDialog>
#include <QKeySequence>

#include <thread>

#include "ShellFixture.h"
#include "tree/NewDir.h"
#include "core/Volume.h"

using namespace std::chrono_literals;

namespace {

const char* const kSaveQuestion = "Do you want to save recovery session?";
const char* const kProcessRunning = "Process Running";
const char* const kScanRunning = "Scan running";

enum Target { NoVolume, VolumeWithoutTree, UnsavedTree, SavedTree };
constexpr int kEsc = ScriptedAlertPresenter::kEscape;

struct GuardCase {
    const char* tab;
    bool processRunning; // a session or saving operation runs
    bool scanRunning;
    Target target;
    int answer; // scripted answer to a question
    const char* alert;
    bool quits;
    bool saveStarted;
};

// clang-format off
const GuardCase kCases[] = {
    // tab            process scan   target             answer alert             quits  save
    {"Main Screen",   false,  false, NoVolume,           1,    nullptr,          true,  false},
    {"Progress",      false,  true,  NoVolume,           1,    kScanRunning,     false, false},
    {"Drives List",   true,   true,  UnsavedTree,        1,    kScanRunning,     false, false},
    {"Tree",          false,  false, NoVolume,           1,    nullptr,          true,  false},
    {"Tree",          false,  false, VolumeWithoutTree,  1,    nullptr,          true,  false},
    {"Tree",          false,  true,  SavedTree,          1,    nullptr,          true,  false},
    {"Tree",          false,  false, UnsavedTree,        1,    kSaveQuestion,    false, true},
    {"Tree",          false,  false, UnsavedTree,        0,    kSaveQuestion,    true,  false},
    {"Tree",          false,  false, UnsavedTree,       -1,    kSaveQuestion,    false, false},
    {"Tree",          false,  false, UnsavedTree,       kEsc,  kSaveQuestion,    false, false},
    {"Tree",          true,   false, UnsavedTree,        1,    kProcessRunning,  false, false},
};
// clang-format on
const GuardCase& kUnsavedTreeAnsweredYes = kCases[6];

} // namespace

class QuitGuards : public ShellFixture {
protected:
    void prepare(const GuardCase& c) {
        alerts = std::make_shared<ScriptedAlertPresenter>();
        alerts->script({c.answer});
        log->clear();
        create();
        delegate->awakeFromNib();
        window().selectTabViewItemWithIdentifier(c.tab);
        delegate->scanInfoOrSavingNotProcessing = !c.processRunning;
        gScanRunning = c.scanRunning;
        TreeBuildingOps::freeNDir(root);
        root = nullptr;
        volume.reset();
        if (c.target != NoVolume) {
            volume = std::make_shared<Volume>();
            if (c.target != VolumeWithoutTree)
                volume->setDirRoot(root = newNDir());
            volume->setScanInfoSaved(c.target == SavedTree);
            delegate->selectedVolume = volume;
        }
    }
    void check(const GuardCase& c) {
        EXPECT_EQ(alerts->titles(), c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{});
        EXPECT_EQ(log->count("save"), c.saveStarted ? 1 : 0);
    }
    void TearDown() override {
        ShellFixture::TearDown();
        TreeBuildingOps::freeNDir(root);
    }
    std::shared_ptr<Volume> volume;
    NewDir* root = nullptr;
};

TEST_F(QuitGuards, QuitCommand) {
    for (const GuardCase& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.tab << " answer " << c.answer << " alert " << (c.alert ? c.alert : "-"));
        prepare(c);
        delegate->terminateApplication();
        check(c);
        EXPECT_EQ(log->count("quit"), c.quits ? 1 : 0);
        delegate.reset();
    }
}

TEST_F(QuitGuards, ClosingTheMainWindow) {
    for (const GuardCase& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.tab << " answer " << c.answer << " alert " << (c.alert ? c.alert : "-"));
        prepare(c);
        const bool closed = window().close();
        check(c);
        EXPECT_EQ(closed, c.quits);
        EXPECT_EQ(window().isVisible(), !c.quits);
        // A closed main window quits the program.
        EXPECT_EQ(log->count("quit"), c.quits ? 1 : 0);
        delegate.reset();
    }
}

// Quitting closes the windows on its way out, as the framework does: the question answered
// before is not asked again. "No" ends the program; "Cancel" and Escape keep it running.
TEST_F(QuitGuards, CtrlQAsksItsQuestionOnce) {
    services.quitApplication = [this] {
        log->add("quit");
        window().close();
    };
    for (int answer : {0, -1, kEsc}) {
        SCOPED_TRACE(answer);
        GuardCase c = kUnsavedTreeAnsweredYes;
        c.answer = answer;
        prepare(c);
        window().show();
        auto* quit = window().findChild<QAction*>("actionQuit");
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
        quit->trigger();
        EXPECT_EQ(alerts->titles(), std::vector<std::string>{kSaveQuestion});
        EXPECT_EQ(log->count("quit"), answer == 0 ? 1 : 0);
        EXPECT_EQ(window().isVisible(), answer != 0);
        EXPECT_EQ(log->count("save"), 0);
        delegate.reset();
    }
}

TEST_F(QuitGuards, ClosingElsewhereClosesAVisiblePreviewFirst) {
    prepare(kCases[0]);
    window().previewWindow()->show();
    EXPECT_TRUE(delegate->windowShouldClose(&window()));
    EXPECT_EQ(log->entries(), std::vector<std::string>{"previewClose"});
    // The preview window itself always closes, through the preview's closing; other windows refuse.
    log->clear();
    EXPECT_TRUE(window().previewWindow()->close());
    EXPECT_EQ(log->entries(), std::vector<std::string>{"previewClose"});
    EXPECT_FALSE(delegate->windowShouldClose(window().sheet("windowAboutPanel")));
}

TEST_F(QuitGuards, SaveWatcherQuitsOnceTheSessionIsSaved) {
    prepare(kUnsavedTreeAnsweredYes);
    delegate->terminateApplication();
    ASSERT_EQ(log->count("save"), 1);
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    clock->advance(1s);
    QTest::qWait(20);
    EXPECT_EQ(log->count("quit"), 0);
    volume->setScanInfoSaved(1);
    EXPECT_TRUE(waitFor([&] {
        clock->advance(100ms);
        return log->count("quit") == 1;
    }));
    EXPECT_TRUE(waitFor([&] { return delegate->runningThreadCount() == 0; }));
}

TEST_F(QuitGuards, CancelledSaveNeverQuitsLater) {
    prepare(kUnsavedTreeAnsweredYes);
    delegate->terminateApplication();
    delegate->sessionSaveEnded(); // the save panel was cancelled
    EXPECT_TRUE(waitFor([&] {
        clock->advance(1s);
        return delegate->runningThreadCount() == 0;
    }));
    // A session saved much later (from the Save button) does not quit the program.
    volume->setScanInfoSaved(1);
    clock->advance(1s);
    QTest::qWait(20);
    EXPECT_EQ(log->count("quit"), 0);
}

TEST_F(QuitGuards, TheSaveQuestionLooksAtTheRootWhileTheScanWorkerSetsIt) {
    // Nothing orders the two threads but the root itself (a ThreadSanitizer run checks it).
    prepare(kUnsavedTreeAnsweredYes);
    volume->setDirRoot(nullptr);
    NewDir* made = newNDir();
    std::thread worker([&] { volume->setDirRoot(made); });
    const int answer = delegate->promptForScanInfoSaving();
    worker.join();
    EXPECT_TRUE(answer == 1 || answer == 2) << answer; // no tree yet, or the question was asked
    EXPECT_EQ(volume->dirRoot.load(), made);
    TreeBuildingOps::freeNDir(made);
}
