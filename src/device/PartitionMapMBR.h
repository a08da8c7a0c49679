#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// One entry of an MBR or extended boot record's partition table (16 bytes, little-endian).
struct Fdisk_Partition_Table {
    uint8_t bootIndicator = 0;
    uint8_t startingHead = 0;
    uint8_t startingSector = 0;
    uint8_t startingCylinder = 0;
    uint8_t systemID = 0;
    uint8_t endingHead = 0;
    uint8_t endingSector = 0;
    uint8_t endingCylinder = 0;
    uint32_t relativeSector = 0;
    uint32_t numberOfSectors = 0;
};

// The first 512 bytes of an MBR or extended boot record.
struct MasterBootRecord {
    static constexpr size_t kSize = 512;
    static constexpr uint16_t kSignature = 0xAA55;
    std::array<Fdisk_Partition_Table, 4> partitionTable{};
    uint16_t signature = 0;

    // Nothing when fewer than 512 bytes are given.
    static std::optional<MasterBootRecord> read(std::span<const uint8_t> bytes);
};

// System IDs that link to (further) extended boot records.
inline bool isExtendedSystemID(uint8_t id) {
    return id == 0x05 || id == 0x0F || id == 0x85;
}
inline constexpr uint8_t kSystemIDAppleHFS = 0xAF;

// One partition as the table walk collects it: the start is absolute on the device.
struct MBRRawEntry {
    uint8_t systemID = 0;
    uint64_t relativeSector = 0;
    uint64_t numberOfSectors = 0;
    bool operator==(const MBRRawEntry&) const = default;
};
