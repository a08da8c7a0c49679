/*
 * Turns the fields of a FAT boot sector into a layout counted in device sectors, or into nothing
 * when they cannot describe a volume. Positions are built in disk order (reserved sectors, FAT
 * copies, fixed root, data), each from the ones before it. The cluster count comes last, since it
 * depends on all of them and on the per-type limits of the two helpers.
 */
#include "filesystems/fat/FatGeometry.h"

#include <algorithm>

std::optional<FatType> fatTypeFromContent(std::string_view content) {
    if (content == "FAT12")
        return FatType::FAT12;
    if (content == "FAT16")
        return FatType::FAT16;
    if (content == "FAT32")
        return FatType::FAT32;
    return std::nullopt;
}

namespace {

// Clusters a FAT type can number before its reserved and end values begin.
uint32_t maxClusters(FatType type) {
    switch (type) {
    case FatType::FAT12:
        return 0xFF4;
    case FatType::FAT16:
        return 0xFFF4;
    case FatType::FAT32:
        return 0x0FFFFFF4;
    }
    return 0;
}

uint32_t entryBits(FatType type) {
    switch (type) {
    case FatType::FAT12:
        return 12;
    case FatType::FAT16:
        return 16;
    case FatType::FAT32:
        return 32;
    }
    return 32;
}

} // namespace

std::optional<FatGeometry> FatGeometry::from(const FatBootSector& boot, FatType type,
                                             uint32_t deviceSectorSize, uint64_t volumeSectors) {
    if (deviceSectorSize < 512 || deviceSectorSize % 512 != 0)
        return std::nullopt;
    // 0 in the field means "the device's size"; a smaller size than the device's cannot be
    // addressed in whole device sectors.
    uint32_t scale = 1;
    if (boot.bytesPerSector != 0) {
        // FAT sectors are 512 to 4096 bytes; anything else would make clusters of megabytes.
        const uint32_t size = boot.bytesPerSector;
        if (size < 512 || size > 4096 || (size & (size - 1)) != 0 || size < deviceSectorSize)
            return std::nullopt;
        // With 2048-byte FAT sectors on a 512-byte device this is 4, so 8 sectors per cluster
        // become 32 below.
        scale = size / deviceSectorSize;
    }
    if (boot.sectorsPerCluster == 0 || boot.sectorsPerCluster > 128 || boot.numberOfFats == 0 ||
        boot.fatSize() == 0 || boot.reservedSectorCount == 0)
        return std::nullopt;

    FatGeometry g;
    g.type = type;
    g.bytesPerSector = deviceSectorSize;
    g.sectorsPerCluster = static_cast<uint32_t>(boot.sectorsPerCluster) * scale;
    g.reservedSectors = static_cast<uint64_t>(boot.reservedSectorCount) * scale;
    g.numberOfFats = boot.numberOfFats;
    g.fatSectors = static_cast<uint64_t>(boot.fatSize()) * scale;
    g.rootDirectoryStart = g.reservedSectors + g.numberOfFats * g.fatSectors;
    // The root's size is worked out in FAT sectors first and scaled afterwards; on FAT32 it stays
    // 0.
    if (type != FatType::FAT32)
        g.rootDirectorySectors = boot.rootDirectorySectors(deviceSectorSize * scale) * scale;
    g.dataStart = g.rootDirectoryStart + g.rootDirectorySectors;
    g.rootCluster = type == FatType::FAT32 ? boot.rootCluster : 0;

    uint64_t total = static_cast<uint64_t>(boot.totalSectors()) * scale;
    if (volumeSectors != 0 && (total == 0 || total > volumeSectors))
        total = volumeSectors;
    // Has to come before the subtraction below, which is unsigned and would wrap.
    if (g.dataStart >= total)
        return std::nullopt;
    uint64_t clusters = (total - g.dataStart) / g.sectorsPerCluster;
    const uint64_t fatEntries = g.fatSectors * deviceSectorSize * 8 / entryBits(type);
    // The smallest limit wins. Entries 0 and 1 belong to no cluster, so a FAT of one 512-byte
    // sector holds 256 FAT16 entries but numbers at most 254 clusters.
    clusters = std::min<uint64_t>({clusters, fatEntries > 2 ? fatEntries - 2 : 0, maxClusters(type)});
    if (clusters == 0)
        return std::nullopt;
    g.clusterCount = static_cast<uint32_t>(clusters);
    return g;
}
