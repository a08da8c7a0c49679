#include "platform/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace userfolders {

std::filesystem::path programFolder(const char* variable, const std::filesystem::path& homeFallback) {
    std::filesystem::path base;
    // XDG base directories: a relative value is to be ignored.
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / homeFallback;
    } else {
        return {};
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) {
        std::filesystem::create_directories(base, ec);
        if (ec)
            return {};
        std::filesystem::permissions(base, std::filesystem::perms::owner_all, ec);
    }
    const std::filesystem::path dir = base / "vemlo-recovery";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return dir;
}

std::filesystem::path stateFolder() {
    return programFolder("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::filesystem::path configFolder() {
    return programFolder("XDG_CONFIG_HOME", ".config");
}

}  // namespace userfolders
