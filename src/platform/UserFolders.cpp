/*
 * Locates the program's own folders below the XDG base directories and creates them on request.
 * The functions ending in Path just compute a name; makeProgramFolder creates the folder and
 * checks it. An empty path means that there is no usable folder, and it passes through both steps.
 */
#include "platform/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace userfolders {

std::filesystem::path programFolderPath(const char* variable, const std::filesystem::path& homeFallback) {
    // XDG base directories: a relative value is to be ignored.
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "vemlo-recovery";
    // Without a fallback, as for XDG_RUNTIME_DIR, HOME is not tried.
    if (homeFallback.empty())
        return {};
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / homeFallback / "vemlo-recovery";
    return {};
}

std::filesystem::path makeProgramFolder(const std::filesystem::path& dir) {
    if (dir.empty())
        return {};
    const std::filesystem::path base = dir.parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(base, ec)) {
        std::filesystem::create_directories(base, ec);
        if (ec)
            return {};
        // Narrows a base folder created just now; one that was there keeps its permissions.
        std::filesystem::permissions(base, std::filesystem::perms::owner_all, ec);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // An existing entry passes mkdir's EEXIST, so it is checked here: lstat does not follow a
    // symbolic link, which is therefore refused, as is another user's folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return dir;
}

std::filesystem::path programFolder(const char* variable, const std::filesystem::path& homeFallback) {
    return makeProgramFolder(programFolderPath(variable, homeFallback));
}

std::filesystem::path stateFolderPath() {
    return programFolderPath("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

std::filesystem::path stateFolder() {
    return makeProgramFolder(stateFolderPath());
}

std::filesystem::path configFolder() {
    return programFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path runtimeFolderPath() {
    return programFolderPath("XDG_RUNTIME_DIR", {});
}

}  // namespace userfolders
