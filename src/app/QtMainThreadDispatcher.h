#pragma once

class QCoreApplication;

// Makes Qt's event loop run what is performed on the main thread, until the application goes.
void installQtMainThreadDispatcher(QCoreApplication* app);
