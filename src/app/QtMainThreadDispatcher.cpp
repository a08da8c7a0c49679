#include "app/QtMainThreadDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/MainThread.h"

void installQtMainThreadDispatcher(QCoreApplication* app) {
    mainthread::markCurrentThreadAsMain();
    QPointer<QCoreApplication> target(app);
    mainthread::setDispatcher([target](mainthread::Task task) {
        if (!target)
            return;  // the event loop is gone: nothing will run it
        QMetaObject::invokeMethod(target.data(), std::move(task), Qt::QueuedConnection);
    });
}
