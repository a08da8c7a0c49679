#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "tree/NewDir.h"

class ArchiveBlockReader;
class StreamOutput;
class Volume;

// The recovery-session file ("zsf"): a 1024-byte head (the archived marker "UnComple" while
// the file is written, "Complete" and the version text once it is whole), then the archived
// Volume, scanMode, rawSearchMode, isPTListOrPTScanListChosen, the partition lists (raw-search
// modes 4 and 5), the sectors flag with the source disk's first five sectors, and the result
// tree as a stream in display mode up to the end of the file.
namespace recovery_session {

inline constexpr const char* kScanInfoFileExtension = "zsf";
inline constexpr const char* kVersionText = "Vemlo Recovery Software Recovery Session Version 1.0.1";
inline constexpr const char* kMarkerWriting = "UnComple";
inline constexpr const char* kMarkerComplete = "Complete";
inline constexpr size_t kHeadSize = 1024;
// Session files larger than this are not read: they are read whole into memory, as a file the
// user picked, perhaps on a removable disk, is not safe to map (it could shrink or vanish
// under the mapping). The auto-recovery file, the program's own, is mapped and has no cap.
inline constexpr size_t kMaxSessionBytes = size_t{4} << 30;

struct FreeTree {
    void operator()(NewDir* root) const;
};
using TreeRoot = std::unique_ptr<NewDir, FreeTree>;

// The partition lists are kept only for raw-search modes 4 and 5 (with chosen 0 the first,
// with 1 both): the same rule for the session and the auto-recovery file.
struct ScanSettings {
    int32_t scanMode = -1;
    int32_t rawSearchMode = -1;
    int32_t isPTListOrPTScanListChosen = -1;
    Value::Array partitionListDictArray;
    Value::Array partitionScanListDictArray;
};

// The lists as both files store them, after the modes; the reader takes the clamped modes.
bool writePartitionLists(StreamOutput& out, const ScanSettings& settings);
bool readPartitionLists(ArchiveBlockReader& in, ScanSettings& settings);

struct SaveRequest {
    Volume* volume = nullptr;
    const NewDir* dirRoot = nullptr; // the data tree; folders swapped for a view are written whole
    ScanSettings settings;
    // Type 2 (a mounted volume): the disk whose first sectors are kept ("Parent Drive Path").
    std::string parentDrivePath;
    // The sectors a session was opened with, kept as they are when it is saved again.
    std::optional<std::vector<uint8_t>> first5Sectors;
    // Records written so far, every 100.
    std::function<void(uint32_t)> progress;
    // Tests: writes past this many bytes fail as on a full disk.
    std::optional<uint64_t> failWritesAfter;
};

struct SaveResult {
    bool saved = false;
    int errorNumber = 0;
    std::string error; // what failed, for the alert and the log
};
// Writes a temporary file beside path and renames it over path only once it is whole and
// marked "Complete"; on any failure the temporary file goes and an older file stays as it was.
SaveResult saveScanInfo(const std::filesystem::path& path, const SaveRequest& request);

enum class HeadCheck { Complete, Incomplete, Foreign };
struct Head {
    HeadCheck check = HeadCheck::Incomplete;
    std::string foundVersion; // for Foreign
};
Head checkHead(std::span<const uint8_t> bytes);

// Every value of an opened session: applied only when all of it was read.
struct OpenedSession {
    std::unique_ptr<Volume> volume;
    ScanSettings settings;
    std::optional<std::vector<uint8_t>> first5Sectors;
    TreeRoot dirRoot; // installed: display arrays and deleted lists
    bool rootMarked = false;
    uint32_t records = 0;
};
struct OpenResult {
    Head head;
    std::optional<OpenedSession> session; // none when refused (then head.check says why)
};
// A file that cannot be read, a head that is not "Complete", and any damage after the head
// (a Volume whose sector size is not a power of two from 512 to 65536, a length past the end,
// a tree cut short or followed by stray bytes) give Incomplete; another version gives Foreign.
// progress gets the records read so far, every 50; entries, once the root is read, how many
// entries its tree holds (what the records count up to).
OpenResult openScanInfo(const std::filesystem::path& path, const std::function<void(uint32_t)>& progress = {},
                        const std::function<void(uint64_t)>& entries = {});
OpenResult openScanInfoBytes(std::span<const uint8_t> bytes, const std::function<void(uint32_t)>& progress = {},
                             const std::function<void(uint64_t)>& entries = {});

// A stored mode below its limit stays; any other becomes -1.
int32_t clampMode(uint32_t stored, uint32_t limit);

} // namespace recovery_session
