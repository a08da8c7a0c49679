#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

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
// System IDs that FAT12/16/32, exFAT and NTFS share (and the EFI system partition's): what
// such a partition holds is told by reading it.
inline bool isSharedSystemID(uint8_t id) {
    switch (id) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0xEF:
        return true;
    default:
        return false;
    }
}

// One partition as the table walk collects it: the start is absolute on the device.
struct MBRRawEntry {
    uint8_t systemID = 0;
    uint64_t relativeSector = 0;
    uint64_t numberOfSectors = 0;
    bool operator==(const MBRRawEntry&) const = default;
};

// An entry as the chain walk finds it, with the sector and slot of the table that holds it.
struct MBRChainEntry {
    MBRRawEntry entry;
    uint64_t tableSector = 0;
    size_t slot = 0;
};

// The record at an absolute sector: at least 512 bytes, zeros where the read failed.
using MBRSectorReader = std::function<std::vector<uint8_t>(uint64_t sector)>;

// Appends the entries of the table in record, which lies at tableSector; links to further
// extended boot records count from firstExtOffset, everything else from the table itself.
void appendMBRTableEntries(std::vector<MBRChainEntry>& list, std::span<const uint8_t> record,
                           uint64_t tableSector, uint64_t firstExtOffset);
// Where links between extended boot records count from: the start of the MBR's extended
// partition (its last one when it lists several), or the start of the extended partition
// whose chain holds the link, as the kernel counts when it makes the partition devices.
enum class MBRLinkBase { MBRExtended, OwnChain };
// Every entry of the MBR at sector 0 and of its chains of extended boot records, in table order.
std::vector<MBRChainEntry> walkMBRChain(const MBRSectorReader& readSector,
                                        MBRLinkBase linkBase = MBRLinkBase::MBRExtended);
