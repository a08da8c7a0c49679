/*
 * Tells used HFS+ blocks from free ones by reading the allocation file's bitmap. A block number
 * gives a bitmap block, the extents give its place on the volume, and one buffered block serves
 * the lookups that follow, so ascending queries read each bitmap block once if its reads succeed.
 */
#include "carving/HFSPlusFreeBlocks.h"

#include "device/DMedia.h"

HFSPlusFreeBlocks::HFSPlusFreeBlocks(Layout layout, uint64_t deviceSectors, DMedia& media,
                                     std::vector<Extent> allocationExt)
    : CarvingGeometry(layout, deviceSectors), media_(media), extents_(std::move(allocationExt)) {
    block_.resize(static_cast<size_t>(sectorsPerUnit()) * numbering().bytesPerSector);
}

std::optional<uint64_t> HFSPlusFreeBlocks::volumeBlockOfFileBlock(uint64_t fileBlock) const {
    uint64_t base = 0;
    // base is the number of file blocks in the extents already passed. With extents of 4 blocks at
    // 100 and 6 at 300, file block 5 is volume block 300 + (5 - 4) = 301.
    for (const Extent& e : extents_) {
        if (fileBlock < base + e.blockCount)
            return e.startBlock + (fileBlock - base);
        base += e.blockCount;
    }
    return std::nullopt;
}

bool HFSPlusFreeBlocks::loadFileBlock(uint64_t fileBlock) {
    if (loaded_ == fileBlock)
        return true;
    // Dropped before the read, because a failed read may leave block_ partly overwritten and the
    // old number would then vouch for wrong bytes.
    loaded_.reset();
    const std::optional<uint64_t> volumeBlock = volumeBlockOfFileBlock(fileBlock);
    if (!volumeBlock || block_.empty())
        return false;
    const uint64_t sector = numbering().deviceSectorOfVolumeSector(SectorNumbering::mul(*volumeBlock, sectorsPerUnit()));
    if (!media_.readSector(sector, static_cast<int32_t>(sectorsPerUnit()), block_.data()))
        return false;
    loaded_ = fileBlock;
    return true;
}

void HFSPlusFreeBlocks::usage(uint64_t first, std::span<uint8_t> used) {
    const uint64_t bitsPerBlock = static_cast<uint64_t>(block_.size()) * 8;
    if (bitsPerBlock == 0)
        return;
    for (size_t i = 0; i < used.size(); ++i) {
        const uint64_t b = first + i;
        // On failure used[i] keeps the caller's value, and the next block is still tried.
        if (!loadFileBlock(b / bitsPerBlock))
            continue;
        const uint64_t bit = b % bitsPerBlock;
        // Bit 10 is in byte 1, shifted right by 7 - 2 = 5.
        used[i] = (block_[bit / 8] >> (7 - bit % 8)) & 1;
    }
}
