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

// A stretch of a B-tree file that lies outside its volume (a disk imaged partly) keeps its
// place in the file's node numbering as a hole: start block 0, where no B-tree file starts
// (block 0 holds the boot blocks and the volume header). Nothing in a hole is ever read.
inline bool isHole(const Extent& e) {
    return e.startBlock == 0;
}

// A B-tree file's extents (in file order) as far as they lie inside a volume of volumeBlocks
// blocks: an extent that starts at or past its end, or the part of one beyond it, becomes a
// hole of its length where an extent inside the volume follows; a hole at the end is dropped.
// The fork's own block count cuts them too, but only where its logical size confirms it (a
// B-tree file is whole blocks of blockBytes): a damaged count alone would hide later nodes.
inline std::vector<Extent> forkExtentsInVolume(const std::vector<Extent>& extents, const HFSPlusForkData_& fork,
                                               uint32_t blockBytes, uint64_t volumeBlocks) {
    const bool countConfirmed = fork.totalBlocks != 0 && blockBytes != 0 && fork.logicalSize % blockBytes == 0 &&
                                fork.logicalSize / blockBytes == fork.totalBlocks;
    uint64_t forkLeft = countConfirmed ? fork.totalBlocks : UINT64_MAX;
    std::vector<Extent> out;
    uint64_t hole = 0; // blocks outside the volume since the last extent kept
    for (const Extent& e : extents) {
        const uint64_t inFork = std::min(e.blockCount, forkLeft);
        forkLeft -= inFork;
        const ExtentInVolume inside = insideVolume(e.startBlock, inFork, volumeBlocks);
        const uint64_t kept = inside.startBlock != 0 ? inside.blockCount : 0;
        if (kept != 0) {
            if (hole != 0)
                out.push_back({0, hole});
            out.push_back({inside.startBlock, kept});
            hole = 0;
        }
        hole = std::min(hole, UINT64_MAX - (inFork - kept)) + (inFork - kept);
    }
    return out;
}

// One extent of a B-tree file as a run of its nodes, nodeSectors sectors each.
struct BTreeNodeRun {
    bool hole = false;
    uint64_t firstSector = 0; // on the device; 0 for a hole
    uint64_t nodes = 0;       // node numbers the run takes: its whole nodes
    uint64_t mapSectors = 0;  // sectors in which a node of the run may start (0 for a hole)
};

// Visits the runs of the extents in file order until visit answers false. Whole nodes only are
// counted off an extent, and a node that starts in its last part still maps into it; before a
// hole that part lies at the volume's end, so it goes to the hole, where the node it starts
// ends: the node numbers after a hole are those of the whole file.
template <typename Visit>
void forEachNodeRun(const std::vector<Extent>& extents, uint64_t nodeSectors, uint64_t blockSectors,
                    uint64_t volumeStart, Visit&& visit) {
    if (nodeSectors == 0 || blockSectors == 0)
        return;
    auto sectorsOf = [&](uint64_t blocks) {
        return blocks > UINT64_MAX / blockSectors ? UINT64_MAX : blocks * blockSectors;
    };
    uint64_t carried = 0; // sectors of a node that begins before a hole
    for (size_t i = 0; i < extents.size(); ++i) {
        const Extent& e = extents[i];
        uint64_t sectors = sectorsOf(e.blockCount);
        BTreeNodeRun run;
        if (isHole(e)) {
            sectors = std::min(sectors, UINT64_MAX - carried) + carried;
            run.hole = true;
        } else {
            const uint64_t start = sectorsOf(e.startBlock);
            run.firstSector = start > UINT64_MAX - volumeStart ? UINT64_MAX : volumeStart + start;
            const bool holeNext = i + 1 < extents.size() && isHole(extents[i + 1]);
            run.mapSectors = holeNext ? sectors - sectors % nodeSectors : sectors;
        }
        carried = run.hole ? 0 : sectors % nodeSectors;
        run.nodes = sectors / nodeSectors;
        if (!visit(run))
            return;
    }
}

// Nodes of the extents that can be read: a hole's count for numbering, never as nodes read.
inline uint64_t readableNodes(const std::vector<Extent>& extents, int32_t nodeSectors, int32_t blockSectors) {
    if (nodeSectors <= 0 || blockSectors <= 0)
        return 0;
    uint64_t total = 0;
    forEachNodeRun(extents, static_cast<uint64_t>(nodeSectors), static_cast<uint64_t>(blockSectors), 0,
                   [&](const BTreeNodeRun& run) {
                       if (!run.hole)
                           total = std::min(total, UINT64_MAX - run.nodes) + run.nodes;
                       return true;
                   });
    return total;
}
