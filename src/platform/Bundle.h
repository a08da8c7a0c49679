#pragma once

#include <filesystem>

// Where the application bundle lies. The program finds it from its own executable
// ("<bundle>.app/Contents/MacOS/<exe>"); tests may point it elsewhere.
namespace bundle {

std::filesystem::path executablePath();
// Folder of the executable ("folder of the executable").
std::filesystem::path executableFolder();
// The "<name>.app" folder, or the executable's folder when not run from a bundle.
std::filesystem::path bundlePath();
// "<bundle>/Contents/Resources" (the executable's folder outside a bundle).
std::filesystem::path resourcesPath();
// The folder that holds the application bundle.
std::filesystem::path folderHoldingBundle();

// Test hook: pretend the executable lives at this path (empty restores the real one).
void setExecutablePathForTesting(const std::filesystem::path& exe);

}  // namespace bundle
