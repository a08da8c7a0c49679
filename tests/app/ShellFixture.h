#pragma once

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/InterfaceImages.h"
#include "app/MainWindow.h"
#include "app/QtMainThreadDispatcher.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "common/Globals.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "support/ScriptedAlertPresenter.h"
#include "support/TestApp.h"

// One application object for the whole test program, with workers' calls posted into its
// event loop.
inline QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        installQtMainThreadDispatcher(a);
        return a;
    }();
    return *app;
}

// What the delegate asked of the services it was given, in order (any thread).
class ServiceLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    int count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A delegate inside a bundle in a temporary folder, on a manual clock, with scripted alerts
// and services that record what they are asked.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testApplication();
        mainthread::markCurrentThreadAsMain();
        const auto exe = dir / "Vemlo Recovery Software.app" / "Contents" / "MacOS" / "vemlo-recovery";
        std::filesystem::create_directories(exe.parent_path());
        bundle::setExecutablePathForTesting(exe);
        gAutoRecoveryLaunch = false;
        gScanRunning = false;
        auto log = this->log;
        auto entry = [log](std::string e) { return [log, e] { log->add(e); }; };
        services.openScanInfoFile = [log](const std::string& p) { log->add("open:" + p); };
        services.openScanInfoAutoRecoveryAndScanThread = entry("resume");
        services.checkForUpdate = [log](bool asked) { log->add(asked ? "update:asked" : "update:silent"); };
        services.saveScanInfo = entry("save");
        services.quitApplication = entry("quit");
        services.treeComplete = entry("treeComplete");
        services.showTree = entry("showTree");
        services.showPTScanList = entry("showPTScanList");
        services.fillCellArrayPTList = entry("fillCellArrayPTList");
        services.previewClose = entry("previewClose");
        services.rawScanStarted = [log](Volume*) { log->add("rawScanStarted"); };
        services.rawScanCompleted = entry("rawScanCompleted");
        services.destroyVolumeAndBackToPartList = entry("destroyVolumeAndBackToPartList");
        services.buildDriveLists = [] { return DriveLists{}; };
        services.sheetDidEnd = [log](int, const std::string& context) { log->add("sheetDidEnd:" + context); };
    }

    void TearDown() override {
        delegate.reset();
        QCoreApplication::processEvents();
        bundle::setExecutablePathForTesting({});
        gAutoRecoveryLaunch = false;
        gScanRunning = false;
    }

    // The delegate's own results screen answers these, not the recording stand-ins; the
    // window's images come from the source tree.
    void useOwnResultsScreen() {
        images::setImageFolder(std::filesystem::path(VEMLO_SOURCE_DIR) / "resources/bundle/images");
        services.treeComplete = nullptr;
        services.showTree = nullptr;
    }

    void create() {
        delegate = std::make_unique<Vemlo_Recovery_SoftwareAppDelegate>(services, alerts, clock);
    }

    // The whole start-up; afterwards the two request watchers and the bring-front thread sleep.
    void launch() {
        create();
        delegate->awakeFromNib();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return delegate->runningThreadCount() == 3 && allAsleep(); }));
    }

    std::filesystem::path besideBundle(const std::string& name) const { return dir.path() / name; }
    std::filesystem::path besideExecutable(const std::string& name) const {
        return bundle::executableFolder() / name;
    }

    static bool waitFor(const std::function<bool()>& pred) { return QTest::qWaitFor(pred, 5000); }

    MainWindow& window() { return delegate->window(); }

    // Every thread of the delegate that still runs is asleep on the clock.
    bool allAsleep() const { return clock->sleepers() == delegate->runningThreadCount(); }
    // Nothing of the delegate is awake and nothing waits to run on the main thread, where a
    // thread's last post may start another: the same state whichever order the threads ended in.
    // A thread that has ended posted before it did, so it is looked at first.
    bool settled() const { return allAsleep() && mainthread::pump() == 0; }

    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedAlertPresenter> alerts = std::make_shared<ScriptedAlertPresenter>();
    std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
    ShellServices services;
    std::unique_ptr<Vemlo_Recovery_SoftwareAppDelegate> delegate;
};
