#pragma once

#include <span>

#include "formats/hfsplus/HFSPlusConverters.h"
#include "common/RecordCopy.h"

// The descriptor at the start of a B-tree node buffer, in host order (all zero when the
// buffer is too short to hold one).
inline BTNodeDescriptor_ nodeDescriptor(std::span<const uint8_t> node) {
    BTNodeDescriptor_ d{};
    if (copyRecord(node, 0, d))
        hfsplus::convertBTNodeDesc(&d);
    return d;
}

inline bool isHeaderNode(const BTNodeDescriptor_& d) {
    return d.bLink == 0 && d.kind == 1 && d.height == 0 && d.numRecords == 3;
}
inline bool isLeafNode(const BTNodeDescriptor_& d) {
    return d.kind == -1 && d.height == 1;
}
