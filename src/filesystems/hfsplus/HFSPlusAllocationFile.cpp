// The allocation file's extents: where the volume's block bitmap lies, for the drivers that
// carve only free blocks.
#include "device/DMedia.h"
#include "device/HFSPlusForkExtents.h"
#include "filesystems/hfsplus/HFSPlusRecovery.h"
#include "formats/hfsplus/HFSPlusOverflowRecord.h"

namespace {

constexpr uint32_t kAllocationFileID = 6;

} // namespace

void HFSPlusRecovery::fillAllocationExt() {
    checkAllocationFile();
}

void HFSPlusRecovery::checkAllocationFile() {
    // Both the advanced sweep and the carving setup fill it: a second run starts afresh, so
    // no bitmap block is listed twice.
    hfs_.allocationExt.clear();
    const HFSPlusForkData_& fork = media_.vib.allocationFile;
    // Blocks outside the volume hold no bitmap of it; a header claiming them is not followed there.
    const uint64_t blocks = volumeBlocks();
    uint64_t sum = 0;
    for (const Extent& e : usedExtents(fork)) {
        const ExtentInVolume inside = insideVolume(e.startBlock, e.blockCount, blocks);
        if (inside.blockCount != 0)
            hfs_.allocationExt.push_back({inside.startBlock, inside.blockCount});
        sum += e.blockCount;
    }
    if (sum >= fork.totalBlocks || sum > UINT32_MAX)
        return;
    const auto more = extentsForID(kAllocationFileID, HFSPlusOverflowRecord::kDataFork, static_cast<uint32_t>(sum),
                                   fork.totalBlocks);
    if (!more)
        return;
    for (const Extent& e : *more) {
        const ExtentInVolume inside = insideVolume(e.startBlock, e.blockCount, blocks);
        if (inside.blockCount != 0)
            hfs_.allocationExt.push_back({inside.startBlock, inside.blockCount});
    }
}
