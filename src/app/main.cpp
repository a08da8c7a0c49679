#include <QApplication>
#include <QMainWindow>

#include "app/QtMainThreadDispatcher.h"
#include "common/Globals.h"

int main(int argc, char** argv) {
    // Read before Qt takes its own options out of argv.
    if (argc >= 2 && std::string_view(argv[1]) == "auto")
        gAutoRecoveryLaunch = true;

    QApplication app(argc, argv);
    QApplication::setApplicationName("Vemlo Recovery Software");
    installQtMainThreadDispatcher(&app);

    QMainWindow window;
    window.setWindowTitle("Vemlo Recovery Software");
    window.resize(900, 640);
    window.show();
    return QApplication::exec();
}
