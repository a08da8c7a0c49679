#pragma once

#include <cstdint>
#include <optional>
#include <span>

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
};
