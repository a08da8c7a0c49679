#include "app/DisplayCheck.h"

#include <cstdlib>
#include <cstring>


std::optional<std::string> missingDisplayMessage(int argc, const char* const* argv,
                                                 const std::function<const char*(const char*)>& getenvFn) {
    auto env = [&](const char* name) -> std::string {
        const char* v = getenvFn ? getenvFn(name) : std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    // A platform chosen by the user (offscreen, vnc, ...) is the toolkit's business.
    if (!env("QT_QPA_PLATFORM").empty())
        return std::nullopt;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0))
            return std::nullopt;
    // A display that is named but gone is the toolkit's to report: a local socket can be
    // abstract, so its absence on disk proves nothing.
    if (!env("WAYLAND_DISPLAY").empty() || !env("DISPLAY").empty())
        return std::nullopt;
    return std::string("vemlo-recovery: no display found (DISPLAY and WAYLAND_DISPLAY are not set); start the "
                       "program from a desktop session (for a test run: xvfb-run).");
}
