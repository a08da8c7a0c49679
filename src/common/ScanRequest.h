#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Value.h"

class SigNode;

// What a scan worker is started with: which entry runs on the Volume and what it is asked to
// do. The shell builds it from its raw-search mode (forRawSearchMode); the entries read the
// fields. The array form is the ordered list the shell and the auto-recovery replay speak of;
// both forms convert into each other, the resume tail (position, "auto") included.
struct ScanRequest {
    using Signatures = std::vector<std::shared_ptr<SigNode>>;
    // One element of the array form: a number or a text as a Value, or the signature list.
    using Element = std::variant<Value, Signatures>;
    using Array = std::vector<Element>;

    enum class Entry : uint8_t {
        DeletedFiles, // Volume::scanForDeletedFiles, raw-search modes 0 to 2
        Disk,         // Volume::scanForDeletedFilesDisk, mode 3
        Tree,         // Volume::startMakingTree, modes 4 and 5
    };

    Entry entry = Entry::DeletedFiles;
    // DeletedFiles [0]: 1 asks for the HFS+ deleted-file pass (the other bodies ignore it).
    int64_t deletedFileFlag = 0;
    // DeletedFiles [1], Tree [1]: non-zero asks for carving after the file-system pass.
    int64_t carveFlag = 0;
    // DeletedFiles [2], Disk [0], Tree [2]: the file-type nodes marked for carving.
    std::optional<Signatures> signatures;
    // DeletedFiles [3], Disk [1]: 0 plain carving, 1 photo-and-file; any other value carves
    // with no driver.
    std::optional<int64_t> method;
    // Tree [0]: "Normal Scan" or "Advanced Scan".
    std::string treeScanText;
    // The resume tail: the unit at which the interrupted carving pass stood.
    std::optional<uint64_t> resumePosition;

    bool resumes() const { return resumePosition.has_value(); }

    // None for a mode outside 0 to 5.
    static std::optional<Entry> entryOfRawSearchMode(int rawSearchMode);
    // 0 for the file tasks (scan modes 0, 1), 1 for the photo tasks (2, 3), else -1.
    static int64_t methodOfScanMode(int scanMode);
    // The request the scan start builds for a raw-search mode; a resume position is appended
    // for the modes that carve (1 to 4) and dropped for the others. None for a mode outside
    // 0 to 5. A tree-scan mode other than 0 and 1 sends "Normal Scan".
    static std::optional<ScanRequest> forRawSearchMode(int rawSearchMode, int scanMode, int treeScanMode,
                                                       Signatures signatures,
                                                       std::optional<uint64_t> resumePosition = std::nullopt);

    Array toArray() const;
    // Reads the elements the entry's layout names; a missing element or one of another kind
    // reads as 0, as no text or as no signatures. The request resumes when its last element is
    // the text "auto"; the position is the number before it (0 when that is no number).
    static ScanRequest fromArray(Entry entry, const Array& elements);

    bool operator==(const ScanRequest& other) const;
};
