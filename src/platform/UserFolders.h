#pragma once

#include <filesystem>

// The program's per-user folders under the desktop's XDG base directories:
// "<base>/vemlo-recovery", where base is the variable's value when it is an absolute path, else
// "$HOME/<fallback>". The folder is made with mode 0700 when missing and used only when it is
// a real folder (not a link) owned by this user; empty otherwise.
namespace userfolders {

std::filesystem::path programFolder(const char* variable, const std::filesystem::path& homeFallback);
// $XDG_STATE_HOME/vemlo-recovery (~/.local/state/vemlo-recovery).
std::filesystem::path stateFolder();
// $XDG_CONFIG_HOME/vemlo-recovery (~/.config/vemlo-recovery).
std::filesystem::path configFolder();

}  // namespace userfolders
