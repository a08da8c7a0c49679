#pragma once

#include "carving/CarvingGeometry.h"
#include "filesystems/apfs/ApfsSpaceManager.h"

// Sectors of an APFS container, free ones only: a sector is in use when the space manager
// marks the 4096-byte block that holds it in use. A sector whose block the space manager
// does not describe, or whose bitmap cannot be read, counts as in use.
class ApfsFreeBlocks final : public CarvingGeometry {
public:
    ApfsFreeBlocks(Layout layout, uint64_t deviceSectors, ApfsSpaceManager spaceManager);

    bool freeSpaceOnly() const override { return true; }
    void usage(uint64_t first, std::span<uint8_t> used) override;

private:
    ApfsSpaceManager spaceManager_;
};
