/*
 * Decodes the little-endian boot sector fields from raw bytes and derives the FAT type from them.
 * Reading checks only the length, so a sector with a wrong signature or jump still yields a value;
 * type() then turns down the geometries it cannot work with.
 */
#include "formats/fat/FatBootSector.h"

#include <cstring>

#include "common/ByteOrder.h"

std::optional<FatBootSector> FatBootSector::read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    FatBootSector b{};
    std::memcpy(b.jump, p, 3);
    b.bytesPerSector = loadLE16(p + 11);
    b.sectorsPerCluster = p[13];
    b.reservedSectorCount = loadLE16(p + 14);
    b.numberOfFats = p[16];
    b.rootEntryCount = loadLE16(p + 17);
    b.totalSectors16 = loadLE16(p + 19);
    b.media = p[21];
    b.fatSize16 = loadLE16(p + 22);
    b.totalSectors32 = loadLE32(p + 32);
    b.fatSize32 = loadLE32(p + 36);
    b.rootCluster = loadLE32(p + 44);
    b.signature = loadLE16(p + 510);
    return b;
}

uint64_t FatBootSector::rootDirectorySectors(uint32_t sectorSize) const {
    if (sectorSize == 0)
        return 0;
    // A root entry takes 32 bytes, and adding sectorSize - 1 rounds up: 512 entries in 512-byte
    // sectors give (16384 + 511) / 512 = 32.
    return (static_cast<uint64_t>(rootEntryCount) * 32 + sectorSize - 1) / sectorSize;
}

std::optional<FatType> FatBootSector::type() const {
    if (bytesPerSector == 0 || sectorsPerCluster == 0)
        return std::nullopt;
    // The FAT count is widened first, because up to 255 copies of a 32-bit size can overflow 32
    // bits.
    const uint64_t overhead = reservedSectorCount + static_cast<uint64_t>(numberOfFats) * fatSize() +
                              rootDirectorySectors(bytesPerSector);
    // More overhead than sectors is no FAT geometry at all, not a huge FAT32.
    if (overhead > totalSectors())
        return std::nullopt;
    if (hasFat32Layout())
        return FatType::FAT32;
    // The overhead check above keeps this from wrapping below zero. A floppy of 2880 sectors with
    // 33 of overhead and one sector per cluster has 2847 clusters, hence FAT12.
    const uint64_t clusters = (totalSectors() - overhead) / sectorsPerCluster;
    if (clusters < 4085)
        return FatType::FAT12;
    if (clusters < 65525)
        return FatType::FAT16;
    return FatType::FAT32;
}
