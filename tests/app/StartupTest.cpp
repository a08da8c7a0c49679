/*
 * Tests how the application starts and what it reacts to while running: launch arguments, request
 * files, the resume question, refused threads, help pages and the disk lists. Most tests prepare
 * files and service hooks first, then call create() or launch(), and read the outcome from the log
 * and the scripted alerts. The watchers sleep on the fixture's clock, so a test moves time with
 * advance() and waits for allAsleep() before moving it again. Effects that come from other threads
 * are awaited with waitFor().
 */
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ShellFixture.h"
#include "app/HelpWindow.h"
#include "app/HoverButton.h"
#include "app/LaunchArguments.h"
#include "app/RequestFile.h"
#include "common/Keys.h"
#include "support/ThreadsRefused.h"

using namespace std::chrono_literals;

namespace {

// "path" as UTF-16 with the given byte order, with or without a byte-order mark.
std::vector<uint8_t> utf16(const std::u16string& text, bool bigEndian, bool bom) {
    std::vector<uint8_t> out;
    // The mark takes the same path as the text, so it needs no case of its own: 0xFEFF comes out
    // as FE FF in big-endian order and as FF FE in little-endian order.
    auto put = [&](char16_t u) {
        uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    };
    if (bom)
        put(0xFEFF);
    // Goes by code units and checks nothing, so a test can also encode a lone surrogate.
    for (char16_t u : text)
        put(u);
    return out;
}

// One byte is enough where only the presence of the file counts; as UTF-16 it would be of odd
// length.
void touch(const std::filesystem::path& p) {
    writeFile(p, {'x'});
}

} // namespace

// Only the element at index 2 decides, and it must equal "auto" exactly, case included. In
// {"vemlo", "auto"} the word is at index 1, which gives false; what follows index 2 changes
// nothing.
TEST(LaunchArguments, AutoIsTheSecondArgumentOfTheRawVector) {
    struct Case {
        std::vector<const char*> argv;
        bool expected;
    };
    const Case cases[] = {
        {{"vemlo"}, false},
        {{"vemlo", "auto"}, false},
        {{"vemlo", "x", "auto"}, true},
        {{"vemlo", "x", "auto", "more"}, true},
        {{"vemlo", "x", "Auto"}, false},
        {{"vemlo", "x", "autox"}, false},
        // Toolkit options stay in the raw vector, so they count as arguments.
        {{"vemlo", "-platform", "offscreen", "auto"}, false},
    };
    // The vectors hold no closing null pointer, so the count alone bounds what may be read.
    for (const Case& c : cases)
        EXPECT_EQ(isAutoRecoveryLaunch(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
            << c.argv.size() << " arguments";
}

TEST(RequestFileText, Utf16WithAndWithoutByteOrderMark) {
    // Covers two lengths of UTF-8: U+00E9 becomes the two bytes C3 A9, and U+1F600, a surrogate
    // pair in UTF-16, becomes the four bytes F0 9F 98 80.
    const std::u16string path = u"/home/u/r\u00e9sum\u00e9 \U0001F600.zsf";
    const std::string expected = "/home/u/r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.zsf";
    EXPECT_EQ(requestfile::decodeUtf16(utf16(path, false, true)), expected);
    EXPECT_EQ(requestfile::decodeUtf16(utf16(path, true, true)), expected);
    // Without a mark the bytes are taken as big-endian, so the little-endian form needs one.
    EXPECT_EQ(requestfile::decodeUtf16(utf16(path, true, false)), expected);
    // The line end after the path is not part of the result.
    EXPECT_EQ(requestfile::decodeUtf16(utf16(u"/a.zsf\n", false, true)), "/a.zsf");
    EXPECT_EQ(requestfile::decodeUtf16({0xFF, 0xFE, 'a'}), std::nullopt); // odd length
    // The literal is in two pieces because a hex escape takes every hex digit that follows:
    // written as one, the "a" would become part of the number instead of the unit after the high
    // surrogate.
    EXPECT_EQ(requestfile::decodeUtf16(utf16(u"\xD800"
                                             u"a",
                                             true, false)),
              std::nullopt); // lone surrogate
    EXPECT_EQ(requestfile::decodeUtf16(utf16(u"\xDC00", true, false)), std::nullopt);
}

TEST_F(ShellFixture, PlainStartOpensOnMainScreenAndAsksNothing) {
    launch();
    EXPECT_EQ(window().currentTabIdentifier(), "Main Screen");
    EXPECT_TRUE(window().isVisible());
    for (const char* name :
         {"buttonRecoverFiles", "buttonRecoverPhotos", "buttonRecoverPartitionAndDrives"}) {
        auto* b = window().control<HoverButton>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_TRUE(b->isVisibleTo(&window())) << name;
    }
    EXPECT_TRUE(alerts->shown().empty());
    // Comparing the whole log also shows that nothing was resumed or opened.
    EXPECT_EQ(log->entries(), std::vector<std::string>{"update:silent"});
    EXPECT_EQ(gAppController.load(), delegate.get());
    EXPECT_EQ(delegate->scanMode, -1);
    EXPECT_EQ(delegate->serial, "-");
    EXPECT_TRUE(delegate->scanInfoOrSavingNotProcessing.load());
}

TEST_F(ShellFixture, EveryScreenCarriesItsIdentifier) {
    create();
    QStackedWidget* tabs = window().tabView();
    // The loop uses one index for both the stack and the identifiers, so a difference in length
    // has to end the test here.
    ASSERT_EQ(tabs->count(), MainWindow::tabIdentifiers().size());
    for (int i = 0; i < tabs->count(); ++i) {
        const QString id = MainWindow::tabIdentifiers()[i];
        EXPECT_EQ(tabs->widget(i)->objectName(), id);
        EXPECT_TRUE(window().selectTabViewItemWithIdentifier(id));
        EXPECT_EQ(window().currentTabIdentifier(), id);
    }
    EXPECT_FALSE(window().selectTabViewItemWithIdentifier("No such screen"));
    // Each name is held by one widget only.
    QSet<QString> names;
    for (QWidget* w : window().findChildren<QWidget*>()) {
        // Unnamed widgets cannot clash, and names starting with "qt_" are given by Qt to its
        // internal widgets, where they may repeat.
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
            continue;
        EXPECT_FALSE(names.contains(w->objectName())) << w->objectName().toStdString();
        names.insert(w->objectName());
    }
}

TEST_F(ShellFixture, AutoLaunchResumesWithoutAsking) {
    touch(besideExecutable("VemloMediaAutoRecovery.dat"));
    touch(besideExecutable("VemloMediaAutoRecoveryInfo.dat"));
    touch(besideBundle("openFile.dat"));
    gAutoRecoveryLaunch = true;
    launch();
    // The resume runs on a thread of its own, so its entry may come after launch() has returned.
    EXPECT_TRUE(waitFor([&] { return log->count("resume") == 1; }));
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_EQ(log->count("update:silent"), 1);
    // Resume wins over the session request, which stays for the watcher.
    EXPECT_TRUE(std::filesystem::exists(besideBundle("openFile.dat")));
}

TEST_F(ShellFixture, SessionRequestAtLaunchIsOpenedInsteadOfTheResumeQuestion) {
    writeFile(besideBundle("openFile.dat"), utf16(u"/home/u/scan.zsf", false, true));
    touch(besideExecutable("VemloMediaAutoRecovery.dat"));
    touch(besideExecutable("VemloMediaAutoRecoveryInfo.dat"));
    launch();
    // The order counts: the silent update check comes first, then the request. The path arrives
    // without its byte-order mark.
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"update:silent", "open:/home/u/scan.zsf"}));
    EXPECT_FALSE(std::filesystem::exists(besideBundle("openFile.dat")));
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_TRUE(std::filesystem::exists(besideExecutable("VemloMediaAutoRecovery.dat")));
}

TEST_F(ShellFixture, ResumeQuestionAnswers) {
    struct Case {
        bool both;
        int answer;
        bool asked, resumed, filesKept;
    };
    // Each row gives the files present and the scripted answer, then whether the question is
    // asked, whether the scan resumes and whether the first recovery file is still there
    // afterwards.
    const Case cases[] = {
        {true, 1, true, true, true},    // YES
        {true, 0, true, false, false},  // NO
        {true, -1, true, false, false}, // any answer but the default
        // Escape answers neither: the interrupted scan is offered again at the next launch.
        {true, ScriptedAlertPresenter::kEscape, true, false, true},
        {false, 1, false, false, true}, // only one file: nothing asked, nothing deleted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "both " << c.both << " answer " << c.answer);
        log->clear();
        // A new presenter for each row keeps the alerts and unused answers of the row before out
        // of this one.
        alerts = std::make_shared<ScriptedAlertPresenter>();
        alerts->script({c.answer});
        // YES sets this flag, as the check further down shows, so it must be cleared or the next
        // row would start as an automatic launch.
        gAutoRecoveryLaunch = false;
        touch(besideExecutable("VemloMediaAutoRecovery.dat"));
        if (c.both)
            touch(besideExecutable("VemloMediaAutoRecoveryInfo.dat"));
        create();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(alerts->titles(),
                  c.asked ? std::vector<std::string>{"Resume Recovery?"} : std::vector<std::string>{});
        if (c.asked) {
            const AlertPanel p = alerts->shown()[0];
            EXPECT_EQ(p.message,
                      "A previous recovery scan was not completed. Do you wish to resume that same scan?");
            EXPECT_EQ(p.defaultButton, "YES");
            EXPECT_EQ(p.alternateButton, "NO");
        }
        EXPECT_EQ(gAutoRecoveryLaunch.load(), c.resumed);
        if (c.resumed)
            EXPECT_TRUE(waitFor([&] { return log->count("resume") == 1; }));
        else
            EXPECT_EQ(log->count("resume"), 0);
        EXPECT_EQ(std::filesystem::exists(besideExecutable("VemloMediaAutoRecovery.dat")), c.filesKept);
        delegate.reset();
        // Removing a file that is already gone is no error, so rows in which NO deleted it need no
        // check.
        std::filesystem::remove(besideExecutable("VemloMediaAutoRecovery.dat"));
        std::filesystem::remove(besideExecutable("VemloMediaAutoRecoveryInfo.dat"));
    }
}

TEST_F(ShellFixture, RequestFilesAreActedOnWithinOneWatcherPeriodAndDeleted) {
    launch();
    QSignalSpy front(delegate.get(), &Vemlo_Recovery_SoftwareAppDelegate::broughtToFront);
    writeFile(besideBundle("openFile.dat"), utf16(u"/media/s.zsf", true, false));
    touch(besideBundle("bringFrontFile.dat"));

    clock->advance(2s);
    EXPECT_TRUE(waitFor([&] { return front.count() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(besideBundle("bringFrontFile.dat")));
    EXPECT_TRUE(std::filesystem::exists(besideBundle("openFile.dat"))); // its period is 5 s
    EXPECT_EQ(log->count("open:/media/s.zsf"), 0);

    // The thread that just woke must be back asleep before time moves on; otherwise the next step
    // could pass before its new sleep has begun.
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    // Together with the 2 s above this makes the 5 s after which the session request is due.
    clock->advance(3s);
    EXPECT_TRUE(waitFor([&] { return log->count("open:/media/s.zsf") == 1; }));
    EXPECT_FALSE(std::filesystem::exists(besideBundle("openFile.dat")));

    // A second request written while running is picked up the same way.
    writeFile(besideBundle("openFile.dat"), utf16(u"/media/t.zsf", false, true));
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    clock->advance(5s);
    EXPECT_TRUE(waitFor([&] { return log->count("open:/media/t.zsf") == 1; }));
    EXPECT_FALSE(std::filesystem::exists(besideBundle("openFile.dat")));
}

TEST_F(ShellFixture, UntrustedSessionRequestIsDeletedAndOpensNoPath) {
    create();
    // A link (here to a readable session request elsewhere) is never followed.
    writeFile(dir / "elsewhere.dat", utf16(u"/etc/secret.zsf", false, true));
    std::filesystem::create_symlink(dir / "elsewhere.dat", besideBundle("openFile.dat"));
    delegate->openFilePathFileDetected();
    // A refused request still leads to one open call, but with an empty path, hence the bare
    // "open:".
    EXPECT_EQ(log->entries(), std::vector<std::string>{"open:"});
    EXPECT_FALSE(requestfile::exists(besideBundle("openFile.dat")));
    // Deleting the request removes the link itself and leaves the file it points to.
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere.dat"));

    // Not text: deleted all the same.
    writeFile(besideBundle("openFile.dat"), {0xFF, 0xFE, 0x41});
    delegate->openFilePathFileDetected();
    EXPECT_EQ(log->count("open:"), 2);
    EXPECT_FALSE(requestfile::exists(besideBundle("openFile.dat")));

    // A second post after the file went does nothing.
    delegate->openFilePathFileDetected();
    EXPECT_EQ(log->entries().size(), 2u);
}

TEST_F(ShellFixture, SessionRequestWritableByOthersIsRefused) {
    create();
    writeFile(besideBundle("openFile.dat"), utf16(u"/media/s.zsf", false, true));
    // The text is valid and the owner unchanged, so the added write permission is the only ground
    // for refusal.
    std::filesystem::permissions(besideBundle("openFile.dat"), std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    delegate->openFilePathFileDetected();
    EXPECT_EQ(log->entries(), std::vector<std::string>{"open:"});
}

TEST_F(ShellFixture, SessionRequestOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    create();
    const auto request = besideBundle("openFile.dat");
    writeFile(request, utf16(u"/media/s.zsf", false, true));
    // A group of -1 leaves the group as it is; only the owner is set.
    ASSERT_EQ(::chown(request.c_str(), 0, static_cast<gid_t>(-1)), 0);
    // Reading does not delete the file, which the steps below still need.
    EXPECT_EQ(requestfile::readText(request), "/media/s.zsf"); // root's own is read

    const uid_t other = 4242; // no account needed: only the number is compared
    ASSERT_EQ(::chown(request.c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(requestfile::readText(request), std::nullopt);
    delegate->openFilePathFileDetected();
    EXPECT_EQ(log->entries(), std::vector<std::string>{"open:"});
    EXPECT_FALSE(requestfile::exists(request));
}

TEST_F(ShellFixture, ThreadsTheSystemRefusesAreReportedAndTheProgramGoesOn) {
    create();
    delegate->awakeFromNib(); // its bring-front thread sleeps on the clock
    // Without this wait the count taken next might be read while the thread is still starting.
    ASSERT_TRUE(waitFor([&] { return allAsleep(); }));
    const int running = delegate->runningThreadCount();
    gAutoRecoveryLaunch = true;
    {
        // Threads are refused for as long as this object lives, that is, until the closing brace.
        ThreadsRefused refused;
        delegate->applicationDidFinishLaunching(); // the resume thread and both request watchers
        delegate->bringMainWindowToFront();
        delegate->setUpTimer();
        delegate->startElapsedTimeThread();
    }
    const std::vector<std::string> titles = alerts->titles();
    // Six refusals give six alerts: three from the launch (the resume thread and two watchers) and
    // one each from bringing the window to the front, the timer and the elapsed-time thread.
    EXPECT_EQ(titles, std::vector<std::string>(6, "! Could not start a task"));
    // A thread that could not be started must not stay in the count.
    EXPECT_EQ(delegate->runningThreadCount(), running);
    EXPECT_EQ(log->count("resume"), 0);
    EXPECT_TRUE(window().isVisible());

    // Nothing is left half-started: the same requests work once threads can be made.
    delegate->setUpTimer();
    EXPECT_TRUE(waitFor([&] { return delegate->runningThreadCount() == running + 1 && allAsleep(); }));
    delegate->invalidateTimer();
}

TEST_F(ShellFixture, ScreensWithANextButtonStartWithItDisabled) {
    create();
    delegate->awakeFromNib();
    const std::pair<const char*, const char*> cases[] = {
        {"Drives List", "nextButtonInDrivesList"},
        {"PT list", "buttonPTListNext"},
        {"PT scan list", "buttonPTScanListNext"},
        {"Signatures", "nextButtonSigTab"},
    };
    for (const auto& [tab, button] : cases) {
        // Enabled by hand first, so that the check below proves that selecting the tab disables
        // the button, whatever state it had before.
        window().control(button)->setEnabled(true);
        window().selectTabViewItemWithIdentifier(tab);
        EXPECT_FALSE(window().control(button)->isEnabled()) << tab;
    }
    window().selectTabViewItemWithIdentifier("Tree");
    EXPECT_TRUE(window().hasMouseTracking());
    EXPECT_TRUE(delegate->windowShouldZoom());
    // Leaving the tree must switch both off again, so this screen is chosen after it and not
    // before.
    window().selectTabViewItemWithIdentifier("Progress");
    EXPECT_FALSE(window().hasMouseTracking());
    EXPECT_FALSE(delegate->windowShouldZoom());
}

TEST(WindowSize, OnlyTheTreeGrowsAndOnlyInHeight) {
    const QSize initial(900, 640);
    struct Case {
        const char* tab;
        QSize requested, expected;
    };
    // In the tree the width stays 900 and the height is the larger of 640 and the requested one:
    // 1200 x 900 gives 900 x 900, and 600 x 400 gives 900 x 640. The other screens keep the
    // initial size whatever is asked.
    const Case cases[] = {
        {"Tree", {1200, 900}, {900, 900}},
        {"Tree", {600, 400}, {900, 640}},
        {"Main Screen", {1200, 900}, {900, 640}},
        {"Progress", {600, 400}, {900, 640}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vemlo_Recovery_SoftwareAppDelegate::windowWillResize(c.tab, initial, c.requested),
                  c.expected)
            << c.tab;
}

TEST_F(ShellFixture, HelpAndSupportShowTheManualAndTheSupportPage) {
    // Logs each address that would be passed to the desktop, so the empty log at the end shows
    // that the help window displayed the pages itself.
    services.openUrl = [this](const std::string& url) {
        log->add(url);
        return true;
    };
    create();
    // Pages missing from the bundle are not shown; the user is told.
    delegate->help();
    delegate->openSupportPage();
    EXPECT_EQ(alerts->titles(), (std::vector<std::string>{"Page not found", "Page not found"}));
    EXPECT_FALSE(delegate->helpWindow().isVisible());

    const auto manual = dir / "Vemlo Recovery Software.app/Contents/Resources/Manual/Vemlo Data Recovery/HTML";
    std::filesystem::create_directories(manual);
    writeFile(manual / "index.html", {'<'});
    writeFile(manual / "support.html", {'<'});
    // The pages were written after the first attempt, so this also shows that a failed lookup is
    // not remembered.
    delegate->help();
    EXPECT_TRUE(delegate->helpWindow().isVisible());
    EXPECT_EQ(delegate->helpWindow().browser().source().toLocalFile().toStdString(), (manual / "index.html").string());
    // The support address is a setting; without one it is the manual's support page.
    delegate->openSupportPage();
    EXPECT_EQ(delegate->helpWindow().browser().source().toLocalFile().toStdString(),
              (manual / "support.html").string());
    EXPECT_TRUE(log->entries().empty()) << "the manual's pages need no program of the desktop";
    EXPECT_EQ(alerts->titles().size(), 2u);
}

TEST_F(ShellFixture, DiskListIsBuiltOffTheMainThreadAndReadFromAnyThread) {
    // Each build blocks until the test lets it go, as a disk that is slow to answer would.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        // A permit count: a build goes ahead only while allowed is greater than builds. Both start
        // at 0, so the first build waits; each allow() lets exactly one more through. All fields
        // are guarded by the mutex.
        int allowed = 0;
        int builds = 0;
        std::thread::id builtOn;
    };
    auto gate = std::make_shared<Gate>();
    // Set before create(), which starts the first build. The lambda shares ownership of the gate,
    // so the gate lasts as long as the hook does.
    services.buildDriveLists = [gate] {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->allowed > gate->builds; });
        const int n = ++gate->builds;
        gate->builtOn = std::this_thread::get_id();
        Value disk = Value::dictionary();
        // The path tells which build a list came from: n = 1 gives /dev/sda, n = 2 gives /dev/sdb.
        disk.set(keys::kPath, "/dev/sd" + std::string(1, static_cast<char>('a' + n - 1)));
        Value volume = Value::dictionary();
        volume.set(keys::kVolumeName, "Data");
        DriveLists lists;
        lists.driveDictArray = std::make_shared<const Value::Array>(Value::Array{disk});
        lists.volumeDictArray = std::make_shared<const Value::Array>(Value::Array{volume});
        lists.volumeDictArrayHFSOnly = nullptr; // counts as empty
        return lists;
    };
    auto allow = [gate] {
        std::lock_guard lock(gate->mutex);
        ++gate->allowed;
        gate->cv.notify_all();
    };
    struct OpenAtEnd { // no build stays blocked when the test ends early
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() {
            std::lock_guard lock(gate->mutex);
            // Far more permits than the test can use, so no later build waits either.
            gate->allowed = 1 << 20;
            gate->cv.notify_all();
        }
    } openAtEnd{gate};
    create(); // returns while the first build still waits: the window does not wait for disks
    delegate->awakeFromNib();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(delegate->zeroTableViewDrivesList);
    // Before the first build is in, the getter already returns a list that can be dereferenced,
    // only an empty one.
    EXPECT_TRUE(delegate->driveDictArray()->empty());

    allow();
    ASSERT_TRUE(waitFor([&] { return !delegate->driveDictArray()->empty(); }));
    {
        // The build thread writes builtOn under this mutex, so it is read under it too.
        std::lock_guard lock(gate->mutex);
        EXPECT_NE(gate->builtOn, std::this_thread::get_id());
    }
    DictList held;
    // The main thread is blocked in join() meanwhile, so a getter that needed its event loop would
    // hang here.
    std::thread reader([&] { held = app::driveDictArray(); }); // no help from the main thread
    reader.join();
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ((*held)[0][keys::kPath].toString(), "/dev/sda");
    EXPECT_EQ((*app::volumeDictArray())[0][keys::kVolumeName].toString(), "Data");
    EXPECT_TRUE(delegate->volumeDictArrayHFSOnly()->empty());

    // A rebuild replaces the lists once it is in, and then says so; a reader keeps the ones
    // it holds.
    bool in = false;
    delegate->initialDriveList([&] { in = true; });
    // Turns the event loop once, so that a callback delivered too early would show; the build is
    // still held at the gate.
    QCoreApplication::processEvents();
    EXPECT_FALSE(in);
    EXPECT_EQ((*delegate->driveDictArray())[0][keys::kPath].toString(), "/dev/sda");
    allow();
    ASSERT_TRUE(waitFor([&] { return in; }));
    EXPECT_EQ((*delegate->driveDictArray())[0][keys::kPath].toString(), "/dev/sdb");
    // The shared pointer taken before the rebuild keeps the old list alive and unchanged.
    EXPECT_EQ((*held)[0][keys::kPath].toString(), "/dev/sda");
}
