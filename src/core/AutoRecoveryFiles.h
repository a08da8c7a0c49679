#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The pair of files that lets an interrupted signature search resume: the auto-recovery file
// (settings, tree, then the node records a carving pass appends) and the position file (the
// unit the pass had reached). They are the program's own files: made by the program, never
// reached through a link.
namespace autorecovery {

inline constexpr const char* kAutoRecoveryFileName = "VemloMediaAutoRecovery.dat";
inline constexpr const char* kAutoRecoveryPositionFileName = "VemloMediaAutoRecoveryInfo.dat";

// Where the pair lies: the folder of the executable when the program may write there, else
// the per-user state folder ($XDG_STATE_HOME/vemlo-recovery, ~/.local/state/vemlo-recovery
// without it), made with mode 0700. Empty when neither can be used.
std::filesystem::path folder();
// The per-user state folder alone, made when missing; empty when it cannot be used (no home,
// or the path is a link or not the user's own folder).
std::filesystem::path stateFolder();

std::filesystem::path recordFile(const std::filesystem::path& folder);
std::filesystem::path positionFile(const std::filesystem::path& folder);

// Both files made anew and empty, as the shell does before a carving pass: an old file or a
// link of either name is removed first. False when either cannot be made.
bool createPair(const std::filesystem::path& folder);
// Removes both; missing files are no error.
void removePair(const std::filesystem::path& folder);
// A pair that cannot be resumed is kept for the user, not deleted: each file that exists is
// renamed in its folder with the suffix ".damaged-YYYYMMDD-HHMMSS" of when (local time), never
// over another file. Answers the new paths; a file that could not be renamed is in failed.
struct MovedAside {
    std::vector<std::filesystem::path> moved;
    std::vector<std::filesystem::path> failed;
};
MovedAside movePairAside(const std::filesystem::path& folder, std::time_t when);
// The saved position: the first 8 bytes, big-endian; 0 when the file is shorter (a pass that
// ended before its first checkpoint). None when there is no such regular file.
std::optional<uint64_t> readPosition(const std::filesystem::path& folder);

}  // namespace autorecovery
