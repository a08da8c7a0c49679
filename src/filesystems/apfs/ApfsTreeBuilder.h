#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "filesystems/FileSystemPass.h"
#include "filesystems/apfs/ApfsHarvest.h"

class DMedia;
struct NewDir;

// Where the container's blocks lie on the device that is read.
struct ApfsGeometry {
    uint64_t containerStart = 0;   // device sector of block 0
    uint64_t containerSectors = 0; // sectors from there to the end of the volume
    uint32_t bytesPerSector = 512;
    uint32_t sectorsPerBlock() const { return bytesPerSector == 0 ? 0 : 4096 / bytesPerSector; }
};

// Turns the sweep's harvest into NewDir nodes: every item under the node of its parent inode
// (found through a map, never a search), directly under the volume's top when its parent is
// the root directory, under "Lost Files" when its parent was not found or a parent chain
// loops (or nests deeper than kMaxDepth). One volume's items hang under Root; where several volumes were found, each gets a
// folder of its own under Root.
//
// A file's extents are device sectors (the container's start added, block numbers scaled
// to the device's sectors), as saving reads APFS extents; they stop where the found extents
// stop covering the file, and never leave the volume.
class ApfsTreeBuilder {
public:
    struct Figures {
        uint64_t nodes = 0;
        uint64_t lost = 0;        // items put in "Lost Files"
        uint64_t loopsBroken = 0; // parent chains that came back to themselves
        uint64_t incomplete = 0;  // files whose extents do not cover their size
        uint64_t tooDeep = 0;     // parent chains cut at kMaxDepth
    };

    // Folders nested deeper than this below a volume's top continue from "Lost Files".
    static constexpr uint32_t kMaxDepth = 256;

    ApfsTreeBuilder(DMedia& media, FileSystemPassState& state, const ApfsGeometry& geometry);

    // Makes the nodes of every volume's items below parent (Root). True.
    bool enumerateDirectoryEntryApfsItemsDict(std::vector<ApfsVolumeHarvest>& volumes, NewDir* parent);
    const Figures& figures() const { return figures_; }

    // APFS times (nanoseconds since 1970) as node dates (seconds since 1904); 0 stays 0.
    static uint32_t nodeDateOf(uint64_t apfsTime);

private:
    // The nodes of one volume's items, below top; items without a place go to "Lost Files".
    void buildVolume(const ApfsVolumeHarvest& volume, NewDir* top, bool topLevelIsLost);
    // The node of one item, filled but not attached.
    NewDir* ApfsTreeItem(const Item& item, const std::vector<ApfsExtent>* extents);
    void addExtents(NewDir* node, uint64_t size, const std::vector<ApfsExtent>& extents);
    NewDir* lostFiles();
    void offerProgress(); // one more item done

    DMedia& media_;
    FileSystemPassState& state_;
    ApfsGeometry geometry_;
    Figures figures_;
    uint64_t started_ = 0; // steady-clock nanoseconds at the start of the building
    uint64_t itemsTotal_ = 0;
    uint64_t itemsDone_ = 0;
};
