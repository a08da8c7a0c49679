#pragma once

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
