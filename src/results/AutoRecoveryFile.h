#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/RecoverySessionFile.h"
#include "tree/BTreeTableClass.h"
#include "tree/NodeRecord.h"

class Volume;

// The auto-recovery file written when a carving pass starts: the archived Volume and main
// status text, treeScanMode, scanMode, rawSearchMode, isPTListOrPTScanListChosen, the
// partition lists, the chosen signatures' extensions, the keys of btreeFirstFileBlock, the MP3
// and MPEG lists and the tree (list mode); the carving worker then appends one node record per
// node it makes. Mode order differs from the session file: treeScanMode comes first here.
namespace auto_recovery_file {

struct SaveRequest {
    Volume* volume = nullptr;
    std::optional<std::string> mainScanStatus;
    int32_t treeScanMode = -1;
    recovery_session::ScanSettings settings;
    std::optional<uint64_t> failWritesAfter; // tests
    // Tests: the steps of replacing the pair; answering true leaves the files there, as a kill.
    enum class Step { positionReset, recordWritten, recordRenamed };
    std::function<bool(Step)> stopAfter;
};
// The head of the record file from now on: a mark no archive length can be, then the format.
// A file without it is of the previous format, whose carved nodes kept no end kind.
inline constexpr uint32_t kHeadMark = 0xFF564152;
inline constexpr uint32_t kFormatVersion = 1;

// saveScanInfoAutoRecovery without the interface, in an order a kill at any instant cannot
// harm: a fresh scan (the Volume's autoCrashRecovery 0) first resets the position file, so an
// older scan's position never steers it; a resumed one keeps it. Then the record file is
// written to a temporary file, synchronised and renamed over the old one. False (and both
// files removed) when anything failed: the scan then goes on without resume files.
bool saveScanInfoAutoRecovery(const std::filesystem::path& folder, const SaveRequest& request);

struct Restored {
    std::unique_ptr<Volume> volume; // the copy to select, marked as opened from a file
    std::optional<std::string> mainScanStatus;
    int32_t treeScanMode = -1;
    recovery_session::ScanSettings settings;
    std::vector<std::string> autoRecSigExtArray;
    std::unique_ptr<BTreeTableClassUInt32> btreeFirstFileBlock;
    std::vector<uint64_t> mp3DoneArray, mpgDoneArray;
    // Installed in list mode, without deleted lists: the resumed scan's clean-up makes them.
    recovery_session::TreeRoot dirRoot;
    // None without a position file.
    std::optional<uint64_t> autoRecBeginSize;
    // The unit the last resumed pass recorded it started from, and how many before it died
    // there before their first checkpoint: when that pass died too, the next one searches from
    // there again, or steps over what follows after a second death (ScanCheckpoint::startUnit
    // judges).
    std::optional<node_record::ResumedAt> resumedAt;
    // A pair without a format head, whose carved nodes kept no end kind.
    bool previousFormat = false;
    uint32_t appendedRecords = 0; // nodes read whole after the tree
    uint32_t droppedRecords = 0;  // of those, whose parent was not found
    uint32_t cutRecords = 0;      // files cut after they were recorded
};

enum class Outcome { NoFile, Restored, Damaged };
struct ReadResult {
    Outcome outcome = Outcome::NoFile;
    std::optional<Restored> restored;
};
// openScanInfoAutoRecovery without the interface. Everything is read before anything is
// given back; a head that is damaged or cut short (before the end of the tree), or a position
// file that is not this user's own regular file, restores nothing. Appended records are read
// while whole and of a kind a pass writes (nodes, cuts, the start of a resumed pass); any
// other ends the reading. The file is mapped, not read into memory, and has no size limit.
ReadResult openScanInfoAutoRecovery(const std::filesystem::path& folder);
ReadResult readAutoRecoveryBytes(std::span<const uint8_t> bytes, std::optional<uint64_t> position);

} // namespace auto_recovery_file
