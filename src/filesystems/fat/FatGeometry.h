#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/fat/FatBootSector.h"

// "FAT12", "FAT16" or "FAT32" (the volume's content text); nothing for any other text.
std::optional<FatType> fatTypeFromContent(std::string_view content);

// Where the parts of a FAT volume lie, in device sectors counted from the volume's first
// sector. Every position a boot sector gives has been checked against the volume.
struct FatGeometry {
    FatType type = FatType::FAT16;
    uint32_t bytesPerSector = 512;  // the device's sector size
    uint32_t sectorsPerCluster = 1; // device sectors; 128 KiB and larger clusters fit
    uint64_t reservedSectors = 0;   // the first FAT copy begins here
    uint32_t numberOfFats = 0;
    uint64_t fatSectors = 0;           // one copy
    uint64_t rootDirectoryStart = 0;   // reserved + copies x FAT size
    uint64_t rootDirectorySectors = 0; // the fixed root region of FAT12/16; 0 on FAT32
    uint64_t dataStart = 0;            // cluster 2
    uint32_t clusterCount = 0;         // clusters 2 .. clusterCount + 1 exist
    uint32_t rootCluster = 0;          // FAT32

    // From a boot sector that passed its own tests. The boot sector counts in its own sector
    // size; a volume whose sectors are a multiple of the device's is converted. Nothing when a
    // field is 0 where it may not be, or a region lies outside volumeSectors.
    static std::optional<FatGeometry> from(const FatBootSector& boot, FatType type, uint32_t deviceSectorSize,
                                           uint64_t volumeSectors);

    bool isCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
    uint64_t clusterSector(uint32_t cluster) const {
        return dataStart + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster;
    }
    uint32_t clusterBytes() const { return sectorsPerCluster * bytesPerSector; }
};
