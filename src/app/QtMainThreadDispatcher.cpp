#include "app/QtMainThreadDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <deque>
#include <mutex>

#include "platform/MainThread.h"

namespace {

// Tasks wait in a queue of our own, and Qt's event loop only gets an empty event that says
// "run them". Qt hands events over under locks that ThreadSanitizer cannot see, so anything
// of ours carried inside an event would look like a race between the thread that posted it
// and the main thread.
struct Pending {
    std::mutex mutex;
    std::deque<mainthread::Task> tasks;
};

Pending& pending() {
    static Pending p;
    return p;
}

void runPending() {
    for (;;) {
        mainthread::Task task;
        {
            std::lock_guard lock(pending().mutex);
            if (pending().tasks.empty())
                return;
            task = std::move(pending().tasks.front());
            pending().tasks.pop_front();
        }
        task();
    }
}

class Runner : public QObject {
public:
    using QObject::QObject;

protected:
    void customEvent(QEvent*) override { runPending(); }
};

const QEvent::Type kRunPending = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

void installQtMainThreadDispatcher(QCoreApplication* app) {
    mainthread::markCurrentThreadAsMain();
    QPointer<QObject> runner(new Runner(app));
    mainthread::setDispatcher([runner](mainthread::Task task) {
        if (!runner)
            return; // the event loop is gone: nothing will run it
        {
            std::lock_guard lock(pending().mutex);
            pending().tasks.push_back(std::move(task));
        }
        QCoreApplication::postEvent(runner.data(), new QEvent(kRunPending));
    });
}
