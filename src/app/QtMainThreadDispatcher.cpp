#include "app/QtMainThreadDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "platform/MainThread.h"

namespace {

const QEvent::Type kRunPending = static_cast<QEvent::Type>(QEvent::registerEventType());

// The tasks wait in the main thread's own queue; Qt's event loop only gets an empty event
// that says "run them". Qt hands events over under locks that ThreadSanitizer cannot see, so
// anything of ours carried inside an event would look like a race between the thread that
// posted it and the main thread.
class Runner : public QObject {
public:
    using QObject::QObject;
    // Goes with the application: from then on nothing is posted to it, and what is posted
    // later is dropped.
    ~Runner() override {
        mainthread::setWaker({});
        mainthread::close();
    }

protected:
    void customEvent(QEvent*) override { mainthread::pump(); }
};

} // namespace

void installQtMainThreadDispatcher(QCoreApplication* app) {
    mainthread::markCurrentThreadAsMain();
    mainthread::open();
    auto* runner = new Runner(app);
    // Tasks posted before the event loop exists run once it does.
    mainthread::setWaker([runner] { QCoreApplication::postEvent(runner, new QEvent(kRunPending)); });
}
