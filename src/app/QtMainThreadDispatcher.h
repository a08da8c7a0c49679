#pragma once

class QCoreApplication;

// Routes performOnMainThread() into Qt's event loop.
void installQtMainThreadDispatcher(QCoreApplication* app);
