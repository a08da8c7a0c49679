#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "formats/hfsplus/HFSPlusExtents.h"
#include "tree/Extent.h"

// The extents of a fork in use: its descriptors up to the first zero start block.
inline std::vector<Extent> usedExtents(const HFSPlusForkData_& fork) {
    std::vector<Extent> out;
    for (const HFSPlusExtentDescriptor_& d : fork.extents.extDesc) {
        if (d.startBlock == 0)
            break;
        out.push_back({d.startBlock, d.blockCount});
    }
    return out;
}

// A B-tree file's extents (in file order) as far as they lie inside a volume of volumeBlocks
// blocks: one that starts at or past its end is dropped, one that runs past it is cut there.
// The fork's own block count cuts them too, but only where its logical size confirms it (a
// B-tree file is whole blocks of blockBytes): a damaged count alone would hide later nodes.
inline std::vector<Extent> forkExtentsInVolume(const std::vector<Extent>& extents, const HFSPlusForkData_& fork,
                                               uint32_t blockBytes, uint64_t volumeBlocks) {
    const bool countConfirmed = fork.totalBlocks != 0 && blockBytes != 0 && fork.logicalSize % blockBytes == 0 &&
                                fork.logicalSize / blockBytes == fork.totalBlocks;
    uint64_t forkLeft = countConfirmed ? fork.totalBlocks : UINT64_MAX;
    std::vector<Extent> out;
    for (const Extent& e : extents) {
        const uint64_t inFork = std::min(e.blockCount, forkLeft);
        forkLeft -= inFork;
        const ExtentInVolume inside = insideVolume(e.startBlock, inFork, volumeBlocks);
        if (inside.blockCount != 0)
            out.push_back({inside.startBlock, inside.blockCount});
    }
    return out;
}
