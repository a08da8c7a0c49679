#pragma once

#include <cstdint>
#include <vector>

#include "formats/hfsplus/HFSPlusBTreeNode.h"

class DMedia;

// The one reader of HFS+ B-tree nodes: a node of the catalog or the extents-overflow file by
// its number (through the file's extents and node size held by the DMedia) or by the device
// sector it starts at, in a buffer of the node's size that is zero where the device gave
// nothing. With a run of more than one node, the nodes that follow in the same extent are read
// ahead with the same device read, and a node already held is not read again.
class HFSPlusNodeReader {
public:
    enum class File { Catalog, Extents };

    explicit HFSPlusNodeReader(DMedia& media, File file = File::Catalog, uint32_t runNodes = 1);

    // The node, or an empty view when the number maps to no node (sector 0 is never read in
    // its place). The view lives until the next read; sector, when given, receives where the
    // node starts (0 for none).
    HFSPlusBTreeNode node(uint32_t number, uint64_t* sector = nullptr);
    // The node starting at a device sector; sectorsLeft (sectors of its extent from there on)
    // bounds the read-ahead. Empty for sector 0 or an unusable node size.
    HFSPlusBTreeNode nodeAt(uint64_t sector, uint64_t sectorsLeft = 0);

    // Sectors per node of the file (0 when not known).
    int32_t nodeSectors() const;

private:
    DMedia& media_;
    File file_;
    uint64_t runNodes_;
    std::vector<uint8_t> buffer_;
    uint64_t first_ = 0;
    uint64_t count_ = 0; // sectors held from first_
};
