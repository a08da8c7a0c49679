#pragma once

#include <vector>

#include "carving/CarvingGeometry.h"
#include "tree/Extent.h"

class DMedia;

// HFS+ allocation blocks, free ones only: a block is in use when its bit in the allocation
// file is set (most significant bit first). Allocation-file blocks are found through the
// file's extents; a block whose bitmap byte they do not reach, or whose bitmap cannot be
// read, counts as in use.
class HFSPlusFreeBlocks final : public CarvingGeometry {
public:
    HFSPlusFreeBlocks(Layout layout, uint64_t deviceSectors, DMedia& media, std::vector<Extent> allocationExt);

    bool freeSpaceOnly() const override { return true; }
    void usage(uint64_t first, std::span<uint8_t> used) override;

private:
    // The volume block that holds allocation-file block fileBlock, if the extents reach it.
    std::optional<uint64_t> volumeBlockOfFileBlock(uint64_t fileBlock) const;
    bool loadFileBlock(uint64_t fileBlock);

    DMedia& media_;
    std::vector<Extent> extents_;
    std::vector<uint8_t> block_; // one allocation-file block
    std::optional<uint64_t> loaded_;
};
