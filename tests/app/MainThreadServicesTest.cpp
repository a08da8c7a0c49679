/*
 * Checks how worker threads change the interface through the main thread: direct requests through
 * the app functions, progress reports picked up by a timer, alerts whose answers go back to the
 * worker, and threads that tick or show elapsed time. SetUp creates a delegate, and the tests read
 * the outcome from controls, the log or the scripted alerts. Time moves only when a test calls
 * clock->advance(), usually after allAsleep() confirms that the timer threads are already sleeping
 * on that clock. While a worker waits for the main thread, the test has to go through waitFor()
 * before join(), or both would wait for each other.
 */
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>

#include <thread>

#include "ShellFixture.h"
#include "app/HoverButton.h"
#include "app/ProgressIndicator.h"
#include "app/SizeText.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DMedia.h"

using namespace std::chrono_literals;

namespace {

// Lets a test write a request as a braced list of keys and values, in the form the delegate's
// update methods take.
Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    Value d = Value::dictionary();
    for (const auto& [k, v] : entries)
        d.set(k, v);
    return d;
}

// Stands in for a drive or volume and counts ticks. The override does not call the base method, so
// the target's usual work on a tick is left out and only the timer is under test.
template <class Target> class Counting : public Target {
public:
    void myTimerFireMethod() override { ++fired; }
    // Atomic because the test polls it while timer threads are running.
    std::atomic<int> fired{0};
};
using CountingDMedia = Counting<DMedia>;
using CountingVolume = Counting<Volume>;

} // namespace

class MainThreadServices : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        create();
    }
    // Reads the text of a label or a button by control name. Any other control, or none, is
    // recorded as a failure and gives an empty string, so the test goes on without using a null
    // pointer.
    QString text(const char* name) {
        QWidget* w = window().control(name);
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        ADD_FAILURE() << "no text control " << name;
        return {};
    }
    ProgressIndicator* bar(const char* name) { return window().control<ProgressIndicator>(name); }
};

TEST(SizeText, DecimalUnitsWithTwoDecimals) {
    // The unit is chosen from the byte count before rounding: 999999 bytes is still KB, and
    // 999.999 then rounds to 1000.00, while 1000000 moves on to MB. GB is the largest unit, so 1.5
    // million million bytes gives 1500.00 GB. In the last row neighbouring floats are 2048 apart,
    // which turns 18446744073.7 into 18446743552.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.00 KB"},
        {1, "0.00 KB"},
        {999999, "1000.00 KB"},
        {1000000, "1.00 MB"},
        {999999999, "1000.00 MB"},
        {1000000000, "1.00 GB"},
        {1500000000000ull, "1500.00 GB"},
        {UINT64_MAX, "18446743552.00 GB"}, // single precision
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(sizeText(bytes), expected) << bytes;
}

TEST(TimeText, DaysHoursMinutesSeconds) {
    // Fractions are cut, not rounded, so 59.9 stays at 59 seconds, and a negative interval counts
    // as zero. As an example, 183845 is 2 days (172800), leaving 11045, which is 3 hours (10800),
    // 4 minutes (240) and 5 seconds. Days are not padded and may take more digits.
    const std::pair<double, const char*> cases[] = {
        {59.9, "0:00:00:59"},  {61, "0:00:01:01"},      {3600, "0:01:00:00"}, {3725, "0:01:02:05"},
        {86400, "1:00:00:00"}, {864000, "10:00:00:00"}, {-5, "0:00:00:00"},   {183845, "2:03:04:05"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(Vemlo_Recovery_SoftwareAppDelegate::getTimeFormStringForInterval(seconds), expected)
            << seconds;
}

// Each operation, asked from a worker: the worker waits for it exactly where it must, the
// interface has changed when a waiting call returns, and nothing deadlocks. Asked on the main
// thread, the same call runs at once.
TEST_F(MainThreadServices, WorkersWaitWhereTheyMustAndTheInterfaceChanges) {
    struct Case {
        const char* name;
        // Whether a worker's call returns only after the main thread has carried it out.
        bool waits;
        std::function<void()> call;
        // Evaluated on the main thread, as it reads controls, the log or the alerts.
        std::function<bool()> done;
    };
    // Looks the button up at each use, because the loop below creates the delegate anew for each
    // run and a kept pointer could outlive its window.
    auto button = [this] { return window().control<QAbstractButton>("nextButtonInDrivesList"); };
    const Case cases[] = {
        {"updateButton", true,
         [] {
             app::updateButton(dict({{keys::kButton, "nextButtonInDrivesList"},
                                     {keys::kSetEnabled, false},
                                     {keys::kSetHidden, true},
                                     {keys::kSetTitle, "Go"}}));
         },
         [&] { return !button()->isEnabled() && button()->isHidden() && button()->text() == "Go"; }},
        {"updateTextField", true,
         [] {
             app::updateTextField(
                 dict({{keys::kTextField, "textFieldTreeStatus"}, {keys::kTextFieldString, "Done"}}));
         },
         [&] { return text("textFieldTreeStatus") == "Done"; }},
        {"updateProgressIndicator", true,
         [] {
             app::updateProgressIndicator(dict({{keys::kProgressIndicator, "progressTree"},
                                                {keys::kMaxValue, 8e9},
                                                {keys::kDoubleValue, 2e9}}));
         },
         [&] { return bar("progressTree")->doubleValue() == 2e9; }},
        {"beginSheetWindow", true,
         [] {
             app::beginSheetWindow(
                 dict({{keys::kSheetWindow, "windowSavingData"}, {keys::kParentWindow, "window"}}));
         },
         [&] { return !window().sheet("windowSavingData")->isHidden(); }},
        {"endSheetWindow", true,
         [] {
             // The sheet is opened first so that there is one to end; no parent window is named in
             // this request.
             app::beginSheetWindow(dict({{keys::kSheetWindow, "windowPreparingTree"}}));
             app::endSheetWindow(dict({{keys::kSheetWindow, "windowPreparingTree"}}));
         },
         [&] { return window().sheet("windowPreparingTree")->isHidden(); }},
        {"selectTabViewItemWithIdentifier", true, [] { app::selectTabViewItemWithIdentifier("Progress"); },
         [&] { return window().currentTabIdentifier() == "Progress"; }},
        {"updateProgress", true,
         [] {
             app::updateProgress(dict({{keys::kFiles, 12}}));
         },
         [&] { return text("textFieldFiles") == "12"; }},
        {"updateProgress Tree Complete", false,
         [] {
             // Passing false makes the worker post the request and go on, unlike the
             // updateProgress entry above, which leaves the argument out and waits.
             app::updateProgress(dict({{keys::kTreeComplete, 1}}), false);
         },
         [&] { return log->count("showTree") == 1; }},
        {"updateVolumeScanProgress", true,
         [] {
             app::updateVolumeScanProgress(dict({{keys::kTimeRemaining, "0:01"}}));
         },
         [&] { return text("textFieldETAScanForVolumes") == "0:01"; }},
        {"runAlertPanel", true,
         [] {
             // The alert's %@ is filled from the argument list, so the message shown is "Bad
             // disk".
             app::runAlertPanel({"! Error", "Bad %@", "OK", {}, {}, {Value("disk")}});
         },
         [&] { return alerts->shown().size() == 1 && alerts->shown()[0].message == "Bad disk"; }},
        {"setUpTimer", true, [] { app::setUpTimer(); }, [&] { return delegate->timerValid(); }},
        {"invalidateTimer", true,
         [] {
             // The timer is started first, so that an invalid timer afterwards is the work of the
             // second call.
             app::setUpTimer();
             app::invalidateTimer();
         },
         [&] { return !delegate->timerValid(); }},
        {"setUpTimerForDMedia", false, [] { app::setUpTimerForDMedia(); },
         [&] { return delegate->timerValid(); }},
        {"previewClose", true, [] { app::previewClose(); }, [&] { return log->count("previewClose") == 1; }},
        {"rawScanStarted", true, [] { app::rawScanStarted(nullptr); },
         [&] { return log->count("rawScanStarted") == 1; }},
        {"rawScanCompleted", true, [] { app::rawScanCompleted(); },
         [&] { return log->count("rawScanCompleted") == 1; }},
        {"terminateApp", true, [] { app::terminateApp(); }, [&] { return log->count("quit") == 1; }},
        {"destroyVolumeAndBackToPartList", false, [] { app::destroyVolumeAndBackToPartList(); },
         [&] { return log->count("destroyVolumeAndBackToPartList") == 1; }},
    };
    for (const Case& c : cases) {
        // Each operation runs twice, on a new delegate each time, so no result can be left over
        // from the run before.
        for (bool onWorker : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (onWorker ? " from a worker" : " on the main thread"));
            delegate.reset();
            // Cleared after the old delegate is gone, which also drops anything logged while it
            // was ending. The new presenter is in place before create() for the same kind of clean
            // start.
            log->clear();
            alerts = std::make_shared<ScriptedAlertPresenter>();
            create();
            // On the main thread even the operations that do not wait are finished when the call
            // returns, so done() is checked without any waiting.
            if (!onWorker) {
                c.call();
                EXPECT_TRUE(c.done());
                continue;
            }
            std::atomic<bool> returned{false};
            std::thread worker([&] {
                c.call();
                returned = true;
            });
            if (c.waits) {
                // The main thread is not taking posts: a waiting worker cannot have returned.
                std::this_thread::sleep_for(30ms);
                // This thread slept without handling events, so a call that came back by now did
                // not wait. The waitFor() below handles the worker's request and so releases it.
                EXPECT_FALSE(returned.load());
                EXPECT_TRUE(waitFor([&] { return returned.load(); }));
                EXPECT_TRUE(c.done()); // changed by the time the worker went on
            } else {
                // Returns while the main thread takes no posts; the change follows once it does.
                for (int i = 0; i < 500 && !returned.load(); ++i)
                    std::this_thread::sleep_for(10ms);
                // The loop gives up after 500 sleeps of 10 ms, about five seconds. A call that
                // blocks is then reported as a failure here instead of hanging the test.
                EXPECT_TRUE(returned.load());
                EXPECT_TRUE(waitFor(c.done));
            }
            // Joined only after waitFor() has let the main thread serve the request; an earlier
            // join would deadlock with a waiting worker.
            worker.join();
        }
    }
    delegate->invalidateTimer();
}

// A worker's report, offered to its disk or volume object, is shown on the next tick.
TEST_F(MainThreadServices, ReportsReachTheScreenOnTheTick) {
    struct Case {
        // Selects both the kind of target and the timer that serves it: a volume with
        // setUpTimer(), a plain drive with setUpTimerForDMedia().
        bool volume;
        const char* key;
        const char* field;
    };
    const Case cases[] = {{false, keys::kTimeRemaining, "textFieldETAScanForVolumes"},
                          {true, keys::kEntriesFound, "textFieldEntries"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::shared_ptr<DMedia> target;
        if (c.volume) {
            auto volume = std::make_shared<Volume>();
            delegate->selectedVolume = volume;
            target = volume;
            delegate->setUpTimer();
        } else {
            // The test and the delegate share one object, so the report offered below reaches the
            // very drive that the timer calls.
            target = delegate->selectedDrive = std::make_shared<DMedia>();
            delegate->setUpTimerForDMedia();
        }
        std::thread worker([&] { target->offerProgress(dict({{c.key, "42"}})); });
        // Joining at once, with no events handled in between, works only because offerProgress()
        // leaves the report with the object and does not wait for the main thread.
        worker.join();
        // The thread count is checked as well, so that the clock is not moved before the timer
        // thread exists.
        ASSERT_TRUE(waitFor([&] { return allAsleep() && delegate->runningThreadCount() >= 1; }));
        // The report has been offered but no tick has come, so the field must still be empty.
        EXPECT_EQ(text(c.field), "");
        clock->advance(1s);
        EXPECT_TRUE(waitFor([&] { return text(c.field) == "42"; }));
        EXPECT_TRUE(waitFor([&] { return !target->timerFireMethodCanRun(); })); // shown, ready for the next
        delegate->invalidateTimer();
        // The clock moves on with each poll because a sleeping timer thread notices that it was
        // stopped when it wakes. The old thread has to be gone before the next case starts its
        // own.
        EXPECT_TRUE(waitFor([&] {
            clock->advance(1s);
            return delegate->runningThreadCount() == 0;
        }));
    }
}

TEST_F(MainThreadServices, AlertAnswersComeBackToTheWorker) {
    // The scripted answers are handed out in order, one for each alert.
    alerts->script({0, -1});
    // Needs no lock: the worker alone fills it, and the test reads it only after join().
    std::vector<int32_t> answers;
    std::thread worker([&] {
        answers.push_back(app::showAlertPanelWithData(dict({{keys::kAlertTitle, "Saving Completed"},
                                                            {keys::kAlertBody, "Saved at: /tmp/50%d %@"},
                                                            {keys::kAlertDefaultButton, "OK"},
                                                            {keys::kAlertAlternateButton, "Cancel"}})));
        answers.push_back(app::showAlertPanelWithData(dict({{keys::kAlertTitle, "T"},
                                                            {keys::kAlertDefaultButton, "OK"},
                                                            {keys::kAlertOtherButton, "Other"}})));
    });
    // Both alerts are answered on the main thread while this waits, and the worker cannot ask the
    // second before the first answer is back.
    EXPECT_TRUE(waitFor([&] { return alerts->shown().size() == 2; }));
    worker.join();
    EXPECT_EQ(answers, (std::vector<int32_t>{0, -1}));
    // The delegate keeps the answer of the latest alert.
    EXPECT_EQ(delegate->alertResultValue, -1);
    const auto shown = alerts->shown();
    // The body has no argument list to fill it, so %d and %@ stay as they are. A saved path that
    // contains percent signs therefore shows correctly.
    EXPECT_EQ(shown[0].message, "Saved at: /tmp/50%d %@"); // shown literally
    EXPECT_EQ(shown[0].alternateButton, "Cancel");
    EXPECT_FALSE(shown[0].otherButton);
    EXPECT_FALSE(shown[1].alternateButton);
    EXPECT_EQ(shown[1].otherButton, "Other");
}

TEST_F(MainThreadServices, AlertRequestArguments) {
    struct Case {
        std::vector<Value> arguments;
        const char* shown; // null: no alert at all
    };
    // Placeholders are filled from left to right. With too few arguments the rest stay as %@, a
    // third argument is accepted but has no place to go, and with four the alert is not shown at
    // all.
    const Case cases[] = {
        {{}, "Drive %@ at %@"},
        {{Value("sda")}, "Drive sda at %@"},
        {{Value("sda"), Value("/dev/sda")}, "Drive sda at /dev/sda"},
        {{Value("a"), Value("b"), Value("c")}, "Drive a at b"},
        {{Value("a"), Value("b"), Value("c"), Value("d")}, nullptr},
    };
    for (const Case& c : cases) {
        alerts = std::make_shared<ScriptedAlertPresenter>();
        delegate.reset();
        create();
        // The fourth field is the alternate button and the empty fifth one the other button.
        delegate->runAlertPanel({"! Error", "Drive %@ at %@", "OK", std::string("Retry"), {}, c.arguments});
        const auto shown = alerts->shown();
        if (!c.shown) {
            EXPECT_TRUE(shown.empty()) << c.arguments.size();
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, c.shown);
        EXPECT_EQ(shown[0].title, "! Error");
        EXPECT_EQ(shown[0].alternateButton, "Retry");
    }
}

TEST_F(MainThreadServices, RequestsWithoutTheirObjectChangeNothing) {
    auto* next = window().control<QAbstractButton>("nextButtonInDrivesList");
    next->setEnabled(true);
    // One request names no button and the next names one that does not exist; neither may fail or
    // touch another button.
    delegate->updateButton(dict({{keys::kSetEnabled, false}}));
    delegate->updateButton(dict({{keys::kButton, "noSuchButton"}, {keys::kSetEnabled, false}}));
    EXPECT_TRUE(next->isEnabled());
    // The first request has a field but no text and the second a text but no field, so the label
    // stays empty.
    delegate->updateTextField(dict({{keys::kTextField, "textFieldTreeStatus"}}));
    delegate->updateTextField(dict({{keys::kTextFieldString, "x"}}));
    EXPECT_EQ(text("textFieldTreeStatus"), "");
    delegate->updateProgressIndicator(dict({{keys::kDoubleValue, 5.0}}));
    EXPECT_EQ(bar("progressTree")->doubleValue(), 0.0);

    // Hover buttons take the alternate state and the reset.
    auto* home = window().control<HoverButton>("buttonGoToHomeFromTreeTab");
    delegate->updateButton(
        dict({{keys::kButton, "buttonGoToHomeFromTreeTab"}, {keys::kSetAlternateImagesState, true}}));
    EXPECT_TRUE(home->alternateImagesState());
    // Names known under a second name reach the same control.
    EXPECT_EQ(window().control("buttonSigSelNext"), window().control("nextButtonSigTab"));
}

TEST_F(MainThreadServices, SheetWithContextReportsItsEnd) {
    const Value sheet = dict({{keys::kSheetWindow, "windowLoadingDrives"}, {keys::kParentWindow, "window"}});
    // Started this way, the sheet carries a context, and ending it logs that context through
    // sheetDidEnd. The same request value serves for both calls.
    delegate->beginSheetWindowWithContextInfoAndOthers(sheet);
    EXPECT_FALSE(window().sheet("windowLoadingDrives")->isHidden());
    EXPECT_EQ(window().sheet("windowLoadingDrives")->windowModality(), Qt::WindowModal);
    delegate->endSheetWindow(sheet);
    EXPECT_TRUE(window().sheet("windowLoadingDrives")->isHidden());
    EXPECT_EQ(log->entries(), std::vector<std::string>{"sheetDidEnd:window loading drives ended"});
    // A plain sheet has no end handler.
    delegate->beginSheetWindow(sheet);
    delegate->endSheetWindow(sheet);
    // The count is still one, so the plain sheet did not take over the context of the earlier one.
    EXPECT_EQ(log->entries().size(), 1u);
}

TEST_F(MainThreadServices, ScanProgressFigures) {
    // This text leads the status line. The status "default" shows it alone, and any other status
    // is added after " - ".
    delegate->mainScanStatus = "Searching for deleted files from Data";
    struct Case {
        Value update;
        std::vector<std::pair<const char*, QString>> texts;
    };
    // The cases run in order on the same delegate, and the third relies on the texts the second
    // one left. Counts and data size keep their last text when their key is absent, while
    // remaining time, percentage and sizes are cleared by an update that lacks them.
    const Case cases[] = {
        // Only the status: the three cleared fields empty, the size field a blank.
        {dict({{keys::kProgressStatus, "default"}}),
         {{"timeRemainingTextFieldForTree", ""},
          {"textFieldPercentDone", ""},
          {"textFieldSizeDone", " "},
          {"textFieldStatus", "Searching for deleted files from Data"}}},
        {dict({{keys::kTimeRemaining, "0:00:03:10"},
               {keys::kPercentDone, 42},
               {keys::kSizeDone, uint64_t{999999}},
               {keys::kTotalSize, uint64_t{2500000000}},
               {keys::kProgressStatus, "Reading catalog"},
               {keys::kEntriesFound, 7},
               {keys::kFolders, 2},
               {keys::kFiles, 5},
               {keys::kData, uint64_t{1000000}}}),
         {{"timeRemainingTextFieldForTree", "0:00:03:10"},
          {"textFieldPercentDone", "Overall Progress: 42%"},
          {"textFieldSizeDone", "Completed: 1000.00 KB / 2.50 GB"},
          {"textFieldStatus", "Searching for deleted files from Data - Reading catalog"},
          {"textFieldEntries", "7"},
          {"textFieldFolders", "2"},
          {"textFieldFiles", "5"},
          {"textFieldData", "1.00 MB"}}},
        // One size alone is not shown; absent counts keep their text.
        {dict({{keys::kSizeDone, uint64_t{5}}}),
         {{"textFieldSizeDone", " "}, {"textFieldFiles", "5"}, {"textFieldData", "1.00 MB"}}},
    };
    for (const Case& c : cases) {
        delegate->updateProgress(c.update);
        for (const auto& [name, expected] : c.texts)
            EXPECT_EQ(text(name), expected) << name;
    }
}

TEST_F(MainThreadServices, ProgressBarTakesSixtyFourBitFigures) {
    ProgressIndicator* progress = bar("progress");
    // Type 1 makes the bar determinate. The figures exceed 32 bits on purpose: 2^32 of 2^33 is one
    // half, so the widget must stand at half of its own scale.
    delegate->updateProgress(dict({{keys::kProgressType, 1},
                                   {keys::kBarMinValue, uint64_t{0}},
                                   {keys::kBarMaxValue, uint64_t{1} << 33},
                                   {keys::kBarDoubleValue, uint64_t{1} << 32}}));
    EXPECT_FALSE(progress->isIndeterminate());
    EXPECT_EQ(progress->maxValue(), 8589934592.0);
    EXPECT_EQ(progress->doubleValue(), 4294967296.0);
    EXPECT_EQ(progress->value(), ProgressIndicator::kScale / 2);
    // Increments go through single precision.
    delegate->updateProgress(dict({{keys::kBarIncrement, (uint64_t{1} << 31) + 1}}));
    // Between 2^31 and 2^32 floats are 256 apart, so the increment 2^31 + 1 loses its last 1 and
    // adds exactly 2^31. The sum, 6442450944 of 8589934592, is three quarters.
    EXPECT_EQ(progress->doubleValue(), 4294967296.0 + 2147483648.0);
    EXPECT_EQ(progress->value(), ProgressIndicator::kScale * 3 / 4);

    // "Progress Type" 2 changes nothing; 0 makes it indeterminate; animation follows the keys.
    delegate->updateProgress(dict({{keys::kProgressType, 2}}));
    EXPECT_FALSE(progress->isIndeterminate());
    delegate->updateProgress(dict({{keys::kProgressType, 0}, {keys::kStartAnimation, 1}}));
    EXPECT_TRUE(progress->isIndeterminate());
    EXPECT_TRUE(progress->isAnimating());
    EXPECT_EQ(progress->maximum(), 0); // a busy bar
    // With both keys in one request the stop wins, whatever the bar was doing before.
    delegate->updateProgress(dict({{keys::kStartAnimation, 1}, {keys::kStopAnimation, 1}}));
    EXPECT_FALSE(progress->isAnimating());
}

TEST_F(MainThreadServices, VolumeScanBarTakesChunkCountsBeyondSignedThirtyTwoBits) {
    // A disk of 2^31 chunks of 63 sectors and more: its count as the scan posts it, unsigned.
    ProgressIndicator* progress = bar("progressIndicatorScanForVolumes");
    // As a signed 32-bit number 3000000000 would turn into -1294967296. The value comes in a
    // separate update, which must leave the maximum alone.
    delegate->updateVolumeScanProgress(dict({{keys::kBarMaxValue, uint32_t{3000000000u}}}));
    delegate->updateVolumeScanProgress(dict({{keys::kBarDoubleValue, uint64_t{2500000000u}}}));
    EXPECT_EQ(progress->maxValue(), 3000000000.0);
    EXPECT_EQ(progress->doubleValue(), 2500000000.0);
}

TEST_F(MainThreadServices, TreeCompleteHandsTheTreeOver) {
    // Set by hand so that the false checked below is the work of the update; the flag is global
    // and not part of the delegate.
    gScanRunning = true;
    bar("scanningProgressIndicator")->startAnimation();
    delegate->updateProgress(dict({{keys::kTreeComplete, 1}}));
    EXPECT_FALSE(gScanRunning.load());
    EXPECT_FALSE(bar("scanningProgressIndicator")->isAnimating());
    // The order matters here: completion is reported before the tree is shown.
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"treeComplete", "showTree"}));
}

TEST_F(MainThreadServices, LostVolumeScanFigures) {
    // The flag starts as true so that the second update can be seen to clear it.
    gScanRunning = true;
    delegate->updateVolumeScanProgress(dict({{keys::kStartAnimation, 1},
                                             {keys::kProgressStatus, "x"},
                                             {keys::kTimeRemainingForSubTask, "0:00:00:09"},
                                             {keys::kVolumesFound, 1},
                                             {keys::kBarMaxValue, 200},
                                             {keys::kBarDoubleValue, 50},
                                             {keys::kBarIncrement, 50},
                                             {keys::kTimeRemaining, "0:00:10:00"}}));
    EXPECT_TRUE(bar("progressIndicatorScanForVolumesValidityScan")->isAnimating());
    EXPECT_EQ(text("pleaseWaitForValidatingVolumeTextField"), "Time Remaining (Sub Task):");
    EXPECT_EQ(text("textFieldETAValidityScan"), "0:00:00:09");
    EXPECT_EQ(text("textFieldETAScanForVolumes"), "0:00:10:00");
    // The increment takes the bar from 0 to 50 and the value then sets it to 50. In the opposite
    // order it would end at 100.
    EXPECT_EQ(bar("progressIndicatorScanForVolumes")->doubleValue(), 50.0); // increment, then value
    EXPECT_EQ(log->count("fillCellArrayPTList"), 1);

    // The end of the scan empties the texts of the sub task but leaves the overall remaining time
    // as it was.
    delegate->updateVolumeScanProgress(dict({{keys::kStopAnimation, 1}, {keys::kScanComplete, 1}}));
    EXPECT_FALSE(bar("progressIndicatorScanForVolumesValidityScan")->isAnimating());
    EXPECT_EQ(text("pleaseWaitForValidatingVolumeTextField"), "");
    EXPECT_EQ(text("textFieldETAValidityScan"), "");
    EXPECT_EQ(text("textFieldETAScanForVolumes"), "0:00:10:00");
    EXPECT_FALSE(gScanRunning.load());
    EXPECT_EQ(log->count("showPTScanList"), 1);
}

TEST_F(MainThreadServices, TimerTicksOncePerSecondAndStopsWithinOneTick) {
    auto drive = std::make_shared<CountingDMedia>();
    delegate->selectedDrive = drive;
    delegate->setUpTimerForDMedia();
    for (int tick = 1; tick <= 3; ++tick) {
        // A thread that began its sleep only after the advance would count its second from the new
        // time and miss this tick, so all must be asleep first.
        ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
        clock->advance(1s);
        ASSERT_TRUE(waitFor([&] { return drive->fired == tick; }));
    }
    // Advancing further than one period in one step still gives one tick.
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    // The timer does not catch up on missed periods: ten seconds in one step give one call, not
    // ten.
    clock->advance(10s);
    ASSERT_TRUE(waitFor([&] { return drive->fired == 4; }));

    delegate->invalidateTimer();
    EXPECT_TRUE(waitFor([&] {
        clock->advance(1s);
        return delegate->runningThreadCount() == 0;
    }));
    // Four ticks have been counted, and a thread woken after the timer was stopped may still make
    // one last call.
    EXPECT_LE(drive->fired.load(), 5); // at most one more call
    // Taken when no timer thread is left, so neither the five seconds nor the calls still queued
    // for the main thread may raise it.
    const int after = drive->fired;
    clock->advance(5s);
    QTest::qWait(20);
    EXPECT_EQ(drive->fired.load(), after);
}

TEST_F(MainThreadServices, RestartedTimerNeverTicksTwiceASecond) {
    auto volume = std::make_shared<CountingVolume>();
    delegate->selectedVolume = volume;
    delegate->setUpTimer();
    // Stopped and restarted with no clock movement in between, so the first thread can still be
    // alive when the second one starts.
    delegate->invalidateTimer();
    delegate->setUpTimer();
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    clock->advance(1s);
    // The older thread makes at most its one last call and ends; only the newer one goes on.
    ASSERT_TRUE(waitFor(
        [&] { return volume->fired.load() >= 1 && delegate->runningThreadCount() == 1 && allAsleep(); }));
    const int first = volume->fired.load();
    // Two at most: the last call of the older thread and the first of the newer.
    EXPECT_LE(first, 2);
    clock->advance(1s);
    // Exactly one more call for one more second. Two running threads would add two.
    ASSERT_TRUE(waitFor([&] { return volume->fired.load() == first + 1 && allAsleep(); }));
    // Gives a stray second call the time to arrive before the count is checked again.
    QTest::qWait(20);
    EXPECT_EQ(volume->fired.load(), first + 1);
    delegate->invalidateTimer();
}

TEST_F(MainThreadServices, TimerNeverTouchesAGoneDelegateOrDrive) {
    auto drive = std::make_shared<CountingDMedia>();
    // Watches the drive without keeping it alive.
    std::weak_ptr<CountingDMedia> weak = drive;
    delegate->selectedDrive = drive;
    // The test gives up its own reference, so from here on the drive lives only through the
    // delegate and whatever the timer holds.
    drive.reset();
    delegate->setUpTimerForDMedia();
    ASSERT_TRUE(clock->waitForSleepers(1));
    // A tick already due when the delegate goes finds nothing to call.
    clock->advance(1s);
    delegate.reset();
    EXPECT_TRUE(waitFor([&] { return clock->sleepers() == 0; }));
    QTest::qWait(20);
    // The drive is gone together with the delegate, so no timer thread and no queued call kept a
    // reference to it.
    EXPECT_TRUE(weak.expired());

    // A sleeping timer ends at once when its delegate goes.
    create();
    auto volume = std::make_shared<CountingVolume>();
    delegate->selectedVolume = volume;
    delegate->setUpTimer();
    ASSERT_TRUE(clock->waitForSleepers(1));
    delegate.reset();
    // The clock is not moved here, so the sleeper has to be woken by the end of the delegate and
    // not by its time running out.
    EXPECT_TRUE(waitFor([&] { return clock->sleepers() == 0; }));
    // No second has passed for this volume, so waking early must not count as a tick.
    EXPECT_EQ(volume->fired.load(), 0);
}

TEST_F(MainThreadServices, ElapsedTimeCountsFromTheScanStart) {
    // Marked before the thread starts, so that the 61 seconds below are counted from this moment
    // and read as one minute and one second.
    delegate->markScanStart();
    delegate->startElapsedTimeThread();
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    clock->advance(61s);
    EXPECT_TRUE(waitFor([&] { return text("textFieldScanTimeElapsed") == "0:00:01:01"; }));
    delegate->setStopElapsedTimeThread(true);
    // The stop flag is seen when the thread wakes, so the clock has to keep moving until the
    // thread has ended.
    EXPECT_TRUE(waitFor([&] {
        clock->advance(1s);
        return delegate->runningThreadCount() == 0;
    }));

    delegate->startElapsedTimeThreadScanForVolumes();
    // The count makes sure the new thread is running before the time is read and moved.
    ASSERT_TRUE(waitFor([&] { return allAsleep() && delegate->runningThreadCount() == 1; }));
    // The loop above moved the clock by a number of seconds that varies from run to run, so the
    // expected text is computed from the clock's reading and not written out.
    const Clock::Duration sinceStart = clock->now();
    clock->advance(3600s);
    const std::string expected = Vemlo_Recovery_SoftwareAppDelegate::getTimeFormStringForInterval(
        std::chrono::duration<double>(sinceStart + 3600s).count());
    EXPECT_TRUE(waitFor(
        [&] { return text("textFieldScanForVolumesTimeElapsed") == QString::fromStdString(expected); }));
    delegate->setStopElapsedTimeThread(true);
}

TEST_F(MainThreadServices, CallQueuedWhileTheDelegateGoesFindsNothing) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        app::updateTextField(
            dict({{keys::kTextField, "textFieldTreeStatus"}, {keys::kTextFieldString, "late"}}));
        returned = true;
    });
    // Sleeping keeps the main thread from handling events, so the request is still waiting in the
    // queue when the delegate goes.
    std::this_thread::sleep_for(30ms); // queued, not yet run
    delegate.reset();
    // The worker has to be released although there is no interface left to change; otherwise it
    // would wait forever and join() with it.
    EXPECT_TRUE(waitFor([&] { return returned.load(); }));
    worker.join();
}
