#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "filesystems/FileSystemPass.h"
#include "formats/fat/FatBootSector.h"
#include "formats/fat/FatDirectoryEntry.h"
#include "filesystems/fat/FatGeometry.h"
#include "filesystems/fat/FatTable.h"

class DMedia;
struct NewDir;

// Rebuilds the folder tree of a FAT12, FAT16 or FAT32 volume, existing and deleted entries,
// under the Root node. Reads the boot sector, the first FAT and the directories; writes
// nothing to the volume.
class FatRecovery {
public:
    // volumeContent: "FAT12", "FAT16" or "FAT32"; another text, or a FAT32 layout, lets the boot
    // sector decide.
    FatRecovery(DMedia& media, FileSystemPassState& state, std::string volumeContent);

    // The whole pass: check, then list the root directory and every folder below it. False
    // when the check fails (after the "!Volume corrupted" alert) or the root cannot be read.
    bool startFATFileSystemRecovery();
    // The boot sector and FAT test; sets the geometry.
    bool checkFATFileSystemHealthy();

    // Valid after a successful check. Counts in the device's sectors.
    const FatGeometry& geometry() const { return geometry_; }
    const FatBootSector& bootSector() const { return boot_; }

    // Folders deeper than this are listed as empty folders.
    static constexpr size_t kMaxDepth = 128;

private:
    struct Directory;

    bool listTree();
    bool openDirectory(Directory& dir, uint64_t firstSector, bool root);
    // Reads the directory's next cluster (or root-region run); false at its end or on failure,
    // with `ok` telling which.
    bool advance(Directory& dir, bool& ok);
    void addEntry(Directory& dir, const FatDirectoryEntry& entry, std::vector<Directory>& stack);
    NewDir* makeNode(Directory& dir, const FatDirectoryEntry& entry, bool folder, const std::u16string& name);
    void addFileExtents(NewDir* node, const FatDirectoryEntry& entry);
    void offerProgress();
    void postDirectoryProgress();

    DMedia& media_;
    FileSystemPassState& state_;
    std::string content_;
    FatBootSector boot_{};
    FatGeometry geometry_{};
    std::unique_ptr<FatTable> fat_;
    // Every cluster read as a directory: each is listed once, so shared or looping directory
    // clusters end instead of being listed again and again.
    std::unordered_set<uint32_t> directoryClusters_;
    // Kept between files so that listing one allocates nothing for them.
    std::vector<uint32_t> chain_;
    std::vector<std::pair<uint64_t, uint64_t>> runs_;
};
