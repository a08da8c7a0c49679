#pragma once

#include <QApplication>

// One application object for the whole test program, on the offscreen platform.
inline QApplication& qtTestApp() {
    static int argc = 1;
    static char name[] = "test_results_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
