/*
 * Finds the clusters in use by looking up their entries in the FAT, through a reader that turns
 * the table's volume sectors into device sectors. layoutOf describes the clusters as carving units
 * for the base class.
 */
#include "carving/FatFreeClusters.h"

#include "device/DMedia.h"

FatFreeClusters::FatFreeClusters(Layout layout, uint64_t deviceSectors, DMedia& media, const FatGeometry& fat)
    : CarvingGeometry(layout, deviceSectors),
      table_(fat, [&media, n = layout.numbering](uint64_t volumeSector, uint32_t count, uint8_t* buffer) {
          return media.readSector(n.deviceSectorOfVolumeSector(volumeSector), static_cast<int32_t>(count), buffer);
      }) {}

CarvingGeometry::Layout FatFreeClusters::layoutOf(const FatGeometry& fat, const SectorNumbering& numbering,
                                                  uint64_t volumeSectors) {
    Layout l;
    l.numbering = numbering;
    l.numbering.blocksStartsAtSector = fat.dataStart;
    l.sectorsPerUnit = fat.sectorsPerCluster;
    l.sectorsExamined = fat.sectorsPerCluster;
    l.firstUnitNumber = 2;
    // Cluster 2 is the first in the data area. With the data at sector 2048 and 8 sectors per
    // cluster, cluster 5 starts at 2048 + 3 * 8 = 2072.
    l.firstUnitVolumeSector = fat.dataStart;
    l.unitCount = fat.clusterCount;
    l.volumeSectors = volumeSectors;
    l.passesListedFiles = true;
    return l;
}

void FatFreeClusters::usage(uint64_t first, std::span<uint8_t> used) {
    for (size_t i = 0; i < used.size(); ++i) {
        const uint64_t cluster = first + i;
        // Table entries are looked up by 32-bit number; a larger one would wrap to a wrong
        // cluster.
        if (cluster > UINT32_MAX)
            return;
        // When the table gives no entry, used[i] keeps the value the caller put there.
        if (const std::optional<uint32_t> entry = table_.entry(static_cast<uint32_t>(cluster)))
            used[i] = *entry != 0;
    }
}
