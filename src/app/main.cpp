#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/DBusKeepAwake.h"
#include "app/DisplayCheck.h"
#include "app/LaunchArguments.h"
#include "app/QtMainThreadDispatcher.h"
#include "app/Vemlo_Recovery_SoftwareAppDelegate.h"
#include "common/Globals.h"

int main(int argc, char** argv) {
    // Read before the toolkit takes its own options out of argv.
    if (isAutoRecoveryLaunch(argc, argv))
        gAutoRecoveryLaunch = true;

    // Without a display the toolkit would abort with its own long message: one line instead.
    if (const auto missing = missingDisplayMessage(argc, argv)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Vemlo Recovery Software");
    installQtMainThreadDispatcher(&app);
    const auto keepAwake = DBusKeepAwake::install();

    Vemlo_Recovery_SoftwareAppDelegate delegate;
    delegate.awakeFromNib();
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
