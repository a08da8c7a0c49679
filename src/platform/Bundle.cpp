/*
 * Derives the bundle's folders from the text of the executable's path alone, taken from the test
 * override when one is set and otherwise from the /proc/self/exe link; whether the folders exist
 * is not checked.
 */
#include "platform/Bundle.h"

#include <mutex>
#include <system_error>

namespace bundle {
namespace {
std::mutex gMutex;
std::filesystem::path gOverride;

bool insideBundle(const std::filesystem::path& exe) {
    auto macos = exe.parent_path();
    auto contents = macos.parent_path();
    return macos.filename() == "MacOS" && contents.filename() == "Contents" &&
           contents.parent_path().extension() == ".app";
}
}  // namespace

void setExecutablePathForTesting(const std::filesystem::path& exe) {
    std::lock_guard lock(gMutex);
    gOverride = exe;
}

std::filesystem::path executablePath() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty())
            return gOverride;
    }
    // A failed read gives an empty path, and the functions below then answer an empty path too
    // instead of throwing.
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path executableFolder() {
    return executablePath().parent_path();
}

// For example, /opt/A.app/Contents/MacOS/a gives /opt/A.app, while /usr/bin/a gives /usr/bin.
std::filesystem::path bundlePath() {
    auto exe = executablePath();
    if (insideBundle(exe))
        return exe.parent_path().parent_path().parent_path();
    return exe.parent_path();
}

std::filesystem::path resourcesPath() {
    auto exe = executablePath();
    if (insideBundle(exe))
        return bundlePath() / "Contents" / "Resources";
    return exe.parent_path();
}

std::filesystem::path folderHoldingBundle() {
    return bundlePath().parent_path();
}

}  // namespace bundle
