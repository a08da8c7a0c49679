#pragma once

#include <memory>

#include "carving/CarvingGeometry.h"
#include "filesystems/fat/FatTable.h"

class DMedia;

// FAT clusters, free ones only: a cluster is in use when its entry in the first table is not
// 0, read at the table's own entry width (12, 16 or 32 bits). Clusters are numbered from 2
// and only as many as the table describes exist, so no entry is read past the table and no
// cluster past the volume.
class FatFreeClusters final : public CarvingGeometry {
public:
    FatFreeClusters(Layout layout, uint64_t deviceSectors, DMedia& media, const FatGeometry& fat);

    bool freeSpaceOnly() const override { return true; }
    void usage(uint64_t first, std::span<uint8_t> used) override;

    // The layout of a FAT volume's clusters (volume sectors), before the device bound.
    static Layout layoutOf(const FatGeometry& fat, const SectorNumbering& numbering, uint64_t volumeSectors);

private:
    FatTable table_;
};
