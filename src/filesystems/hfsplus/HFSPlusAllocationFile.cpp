#include "filesystems/hfsplus/HFSPlusAllocationFile.h"

#include <algorithm>

std::vector<Extent> allocationExtentsOf(const VolumeInformationBlock& vib) {
    std::vector<Extent> extents;
    uint64_t covered = 0;
    for (const HFSPlusExtentDescriptor_& d : vib.allocationFile.extents.extDesc) {
        if (d.startBlock == 0 || d.blockCount == 0 || covered >= vib.allocationFile.totalBlocks)
            break;
        const ExtentInVolume in = insideVolume(d.startBlock, d.blockCount, vib.totalBlocks);
        if (in.blockCount == 0)
            break;
        const uint64_t count = std::min<uint64_t>(in.blockCount, vib.allocationFile.totalBlocks - covered);
        extents.push_back({in.startBlock, count});
        covered += count;
        if (in.cut)
            break;
    }
    return extents;
}
