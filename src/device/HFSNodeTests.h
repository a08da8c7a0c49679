#pragma once

#include <span>

#include "device/DMedia.h"
#include "device/RecordCopy.h"

// The descriptor at the start of a B-tree node buffer, in host order (all zero when the
// buffer is too short to hold one).
inline BTNodeDescriptor_ nodeDescriptor(std::span<const uint8_t> node) {
    BTNodeDescriptor_ d{};
    if (copyRecord(node, 0, d))
        DMedia::convertBTNodeDesc(&d);
    return d;
}

inline bool isHeaderNode(const BTNodeDescriptor_& d) {
    return d.bLink == 0 && d.kind == 1 && d.height == 0 && d.numRecords == 3;
}
inline bool isLeafNode(const BTNodeDescriptor_& d) {
    return d.kind == -1 && d.height == 1;
}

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
