#pragma once

#include "device/HFSRecordsStandIn.h"

// What a B-tree node descriptor says the node is.
inline bool isHeaderNode(const BTNodeDescriptor_& d) {
    return d.bLink == 0 && d.kind == 1 && d.height == 0 && d.numRecords == 3;
}
inline bool isLeafNode(const BTNodeDescriptor_& d) {
    return d.kind == -1 && d.height == 1;
}
