/*
 * Maps each carving unit to the 4096-byte block holding its first sector and copies the space
 * manager's answer.
 */
#include "carving/ApfsFreeBlocks.h"

#include "formats/apfs/ApfsObjPhys.h"

ApfsFreeBlocks::ApfsFreeBlocks(Layout layout, uint64_t deviceSectors, ApfsSpaceManager spaceManager)
    : CarvingGeometry(layout, deviceSectors), spaceManager_(std::move(spaceManager)) {}

void ApfsFreeBlocks::usage(uint64_t first, std::span<uint8_t> used) {
    for (size_t i = 0; i < used.size(); ++i) {
        // With 512-byte sectors, volume sector 17 starts at byte 8704, in block 2.
        const uint64_t byte = SectorNumbering::mul(volumeSectorOfUnit(first + i), numbering().bytesPerSector);
        if (const std::optional<bool> inUse = spaceManager_.blockUsed(byte / kApfsBlockSize))
            used[i] = *inUse ? 1 : 0;
    }
}
