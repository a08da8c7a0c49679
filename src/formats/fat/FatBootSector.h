#pragma once

#include <cstdint>
#include <optional>
#include <span>

enum class FatType : uint8_t { FAT12, FAT16, FAT32 };

// The FAT boot sector and BIOS parameter block, copied out of the volume's first 512 bytes.
// Plain copy: the geometry checks live in FatGeometry.
struct FatBootSector {
    static constexpr size_t kSize = 512;

    uint8_t jump[3];
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint16_t reservedSectorCount;
    uint8_t numberOfFats;
    uint16_t rootEntryCount;
    uint16_t totalSectors16;
    uint8_t media;
    uint16_t fatSize16;
    uint32_t totalSectors32;
    uint32_t fatSize32;   // FAT32 only
    uint32_t rootCluster; // FAT32 only
    uint16_t signature;   // 0xAA55 as a little-endian word

    // Nothing when fewer than 512 bytes are given.
    static std::optional<FatBootSector> read(std::span<const uint8_t> bytes);

    // 0xE9, or 0xEB with 0x90 two bytes on.
    bool hasJump() const { return jump[0] == 0xE9 || (jump[0] == 0xEB && jump[2] == 0x90); }
    bool hasSignature() const { return signature == 0xAA55; }
    // The 16-bit size, or the 32-bit one when the 16-bit field is 0.
    uint32_t fatSize() const { return fatSize16 != 0 ? fatSize16 : fatSize32; }
    uint32_t totalSectors() const { return totalSectors16 != 0 ? totalSectors16 : totalSectors32; }
    // The fixed root region of FAT12/16 in sectors of sectorSize bytes, its last one counted
    // even when the entries fill it only in part; 0 for a sector size of 0.
    uint64_t rootDirectorySectors(uint32_t sectorSize) const;

    // No 16-bit FAT size and no root entries: FAT32, whatever the cluster count (a small FAT32
    // volume has fewer than 65,525 clusters). A FAT12/16 reading of it finds no root at all.
    bool hasFat32Layout() const { return fatSize16 == 0 && rootEntryCount == 0; }
    // The one FAT type rule of detection and recovery: a FAT32 layout is FAT32; otherwise the
    // cluster count decides: under 4,085 FAT12, under 65,525 FAT16, else FAT32. Nothing when
    // the sector or cluster size is 0 or the reserved, FAT and root regions take more sectors
    // than the volume has.
    std::optional<FatType> type() const;
};
