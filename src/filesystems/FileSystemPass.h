#pragma once

#include <cstdint>
#include <functional>

#include "tree/BTreeTableClass.h"
#include "tree/NewDir.h"

struct NewDir;
class DMedia;

// What the file-system passes use of the scan's Volume besides its sectors: the scan entry
// hands these over before a pass and takes the counters and nodes back after it.
struct FileSystemPassState {
    std::function<bool()> stopTreeThread; // the shell's stop request
    NewDir* dirRoot = nullptr;
    NewDir* dirLostFiles = nullptr;   // made by the pass that needs it
    NewDir* dirLostFolders = nullptr; // likewise
    BTreeTableClass* btree = nullptr; // Root's child index
    BTreeTableClass* btreeAdvScan = nullptr; // the folders of an advanced scan (btree where both are set)
    BTreeTableClassUInt32* btreeFirstFileBlock = nullptr; // first-block keys of the listed files
    // Entries whose parent folder was not in the tree when they were read, by their own ID.
    BTreeTableClassOrph* btreeOrph = nullptr;
    BTreeTableClassOrph* btreeOrphAdvScanEntries = nullptr;
    BTreeTableClass* btreeNormalScan = nullptr; // HFS+ live files met by the deleted-file scan
    uint32_t entryCount = 0;
    uint32_t folderCount = 0;
    uint32_t fileCount = 0;
    uint64_t dataSize = 0;
    uint32_t maxFileID = 0; // the largest node ID met
    uint64_t blocksStartsAtSector = 0;
    // Files whose length on disk runs past what the volume holds: cut to it, incomplete.
    uint32_t incompleteFiles = 0;

    bool stopped() const { return stopTreeThread && stopTreeThread(); }
};

// "Lost Files" under Root (ID 7, path "/Root"), made on first need and kept in the state.
// Null when there is no Root.
NewDir* findOrMakeLostFiles(FileSystemPassState& state);

// Sizes read from a disk are summed up to the largest value, never round past it.
inline void addCapped(uint64_t& sum, uint64_t value) {
    sum = saturatingAdd(sum, value);
}

// Reads sectors counted from the volume's first sector, never past the volume's end (a read
// there would be taken for a vanished device). False when the range lies outside the volume
// or the read fails.
bool readVolumeSectors(DMedia& media, uint64_t volumeSector, uint32_t count, void* buffer);

// Appends a data extent to a file, cut to the volume's blocks [0, volumeBlocks): data outside
// the volume belongs to something else (the next partition, or nothing past the device's end).
// A cut marks the file's data incomplete (kCompleteBad); the pass counts it among its
// incompleteFiles. Answers whether the extent was whole.
bool addExtentInsideVolume(NewDir* file, uint64_t startBlock, uint64_t blockCount, uint64_t volumeBlocks);

// Files a listed file under its first-block key (the device sector of its first byte), so that
// carving after the pass does not find it again. extentBase: the device sector that the node's
// startSectorOffset counts from (the volume's start; 0 where extents hold device sectors).
void fileFirstBlock(const FileSystemPassState& state, const NewDir* file, uint64_t extentBase);
