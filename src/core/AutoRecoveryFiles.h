#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/SameDisk.h"

// The pair of files that lets an interrupted signature search resume: the auto-recovery file
// (settings, tree, then the node records a carving pass appends) and the position file (the
// unit the pass had reached). They are the program's own files: made by the program, never
// reached through a link.
namespace autorecovery {

inline constexpr const char* kAutoRecoveryFileName = "VemloMediaAutoRecovery.dat";
inline constexpr const char* kAutoRecoveryPositionFileName = "VemloMediaAutoRecoveryInfo.dat";

// Where the pair lies when no disk is being scanned: the folder of the executable when the
// program may write there, else the per-user state folder ($XDG_STATE_HOME/vemlo-recovery,
// ~/.local/state/vemlo-recovery without it), made with mode 0700. Empty when neither can be used.
std::filesystem::path folder();

// The folders the pair may lie in, in order: the executable's folder, the per-user state
// folder, the per-user runtime folder ($XDG_RUNTIME_DIR/vemlo-recovery). Nothing is made here;
// a folder whose variables name none is left out.
std::vector<std::filesystem::path> candidateFolders();
// Where a folder lies for a scan of a device, an Unknown one with why (samedisk::placeOf for
// the program).
using OnDiskOf =
    std::function<samedisk::Place(const std::filesystem::path& folder, const std::string& device)>;
// A candidate the pair did not go to, and why.
struct PassedOver {
    std::filesystem::path folder;
    std::string why;
};
// Where a scan of sourceDevice keeps the pair: the first candidate known to lie off that
// device's disk that is a folder this user can write (the per-user ones made, mode 0700, only
// once they are known to lie elsewhere). Empty when there is none: the scan runs without a pair.
// The candidates tried before it are added to passedOver when given.
std::filesystem::path folderForScan(const std::string& sourceDevice, const OnDiskOf& onDiskOf = {},
                                    std::vector<PassedOver>* passedOver = nullptr);
// The folders passed over and why, as a message lists them: a line each ("/a: why\n/b: why").
std::string describe(const std::vector<PassedOver>& passedOver);
// Of the candidates that hold a pair (holdsPair), the one whose record was written last;
// empty when none holds a pair.
std::filesystem::path folderWithPair();
// Whether both files of a pair lie in folder as regular files of this user's own: a link, or
// a file another user planted, is no pair of ours.
bool holdsPair(const std::filesystem::path& folder);
// The per-user state folder alone, made when missing; empty when it cannot be used (no home,
// or the path is a link or not the user's own folder).
std::filesystem::path stateFolder();

std::filesystem::path recordFile(const std::filesystem::path& folder);
std::filesystem::path positionFile(const std::filesystem::path& folder);

// A fresh pair, made in an order a kill cannot harm: the position file first reset to empty,
// so an older scan's position never steers the new one, then the record file replaced by an
// empty one. Each replacement is synchronised and renamed into place (a link of either name
// is replaced, never followed). False when either cannot be made.
bool createPair(const std::filesystem::path& folder);
// The first step of that: the position file replaced by an empty one, on the disk.
bool resetPosition(const std::filesystem::path& folder);
// Removes both, and what a kill left of their replacement; missing files are no error.
void removePair(const std::filesystem::path& folder);
// A pair that cannot be resumed is kept for the user, not deleted: each file that exists is
// renamed in its folder with the suffix ".damaged-YYYYMMDD-HHMMSS" of when (local time), never
// over another file. Answers the new paths; a file that could not be renamed is in failed.
struct MovedAside {
    std::vector<std::filesystem::path> moved;
    std::vector<std::filesystem::path> failed;
};
MovedAside movePairAside(const std::filesystem::path& folder, std::time_t when);
// The position file as found. Read: unit is the saved position, the first 8 bytes big-endian,
// 0 when the file is shorter (a pass that ended before its first checkpoint). Refused: what
// lies under the name is no position file of ours (a link, another user's file, a FIFO), so
// the pair it belongs to cannot be trusted. Judged on the descriptor that is read.
struct SavedPosition {
    enum class State { Missing, Read, Refused };
    State state = State::Missing;
    uint64_t unit = 0;
};
SavedPosition readSavedPosition(const std::filesystem::path& folder);
// The saved position when it was read; none when missing or refused.
std::optional<uint64_t> readPosition(const std::filesystem::path& folder);

}  // namespace autorecovery
