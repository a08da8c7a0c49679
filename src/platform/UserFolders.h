#pragma once

#include <filesystem>

// The program's per-user folders under the desktop's XDG base directories:
// "<base>/vemlo-recovery", where base is the variable's value when it is an absolute path, else
// "$HOME/<fallback>". The folder is made with mode 0700 when missing and used only when it is
// a real folder (not a link) owned by this user; empty otherwise.
namespace userfolders {

std::filesystem::path programFolder(const char* variable, const std::filesystem::path& homeFallback);
// Where programFolder would be, without making anything; empty when the variables name none
// (an empty fallback: only the variable counts).
std::filesystem::path programFolderPath(const char* variable, const std::filesystem::path& homeFallback);
// The folder made (mode 0700, its base too) when missing; empty when it cannot be, or when the
// path is a link or not this user's own folder.
std::filesystem::path makeProgramFolder(const std::filesystem::path& folder);
// $XDG_STATE_HOME/vemlo-recovery (~/.local/state/vemlo-recovery).
std::filesystem::path stateFolder();
// The same, not made.
std::filesystem::path stateFolderPath();
// $XDG_CONFIG_HOME/vemlo-recovery (~/.config/vemlo-recovery).
std::filesystem::path configFolder();
// $XDG_RUNTIME_DIR/vemlo-recovery, not made; empty without that variable (it has no fallback).
std::filesystem::path runtimeFolderPath();

}  // namespace userfolders
