// Qt, GLib and the D-Bus library are not built with ThreadSanitizer, and Qt's own locks are
// invisible to it: their calls into its runtime (allocation, locks) are not watched, so only
// accesses made by our own code are checked. Work that crosses threads through Qt is handed
// over under a lock of ours (app/QtMainThreadDispatcher), which it does see.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libdbus-1.so\n";
}

// The D-Bus tests start a message bus (fork and exec) while Qt's threads run.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
