#include <QApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

#include "app/QtMainThreadDispatcher.h"
#include "platform/MainThread.h"

#include <thread>

TEST(QtDispatcher, WorkerCallsRunInTheEventLoop) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    installQtMainThreadDispatcher(&app);
    bool ranOnMain = false;
    std::thread worker([&] {
        performOnMainThread([&] { ranOnMain = mainthread::isMainThread(); }, true);
        performOnMainThread([] { QCoreApplication::quit(); }, false);
    });
    QApplication::exec();
    worker.join();
    EXPECT_TRUE(ranOnMain);
    mainthread::setDispatcher({});
}
