#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The GPT header, read from the first 512 bytes of sector 1 (little-endian).
struct GUIDPartitionTableHeader {
    static constexpr size_t kSize = 512;
    static constexpr uint64_t kSignature = 0x5452415020494645ull; // "EFI PART" read little-endian
    uint64_t signature = 0;
    uint32_t revision = 0;
    uint32_t headerSize = 0;
    uint32_t headerCRC32 = 0;
    uint64_t currentLBA = 0;
    uint64_t backupLBA = 0;
    uint64_t firstUsableLBA = 0;
    uint64_t lastUsableLBA = 0;
    std::array<uint8_t, 16> diskGUID{};
    uint64_t partitionEntryLBA = 0;
    uint32_t numberOfPartitionEntries = 0;
    uint32_t sizeOfPartitionEntry = 0;
    uint32_t partitionEntryArrayCRC32 = 0;

    static std::optional<GUIDPartitionTableHeader> read(std::span<const uint8_t> bytes);
};

// One 128-byte GPT entry. The type GUID is kept as its 16 on-disk bytes.
struct GUIDPartitionTableEntry {
    static constexpr size_t kSize = 128;
    std::array<uint8_t, 16> partitionTypeGUID{};
    std::array<uint8_t, 16> uniquePartitionGUID{};
    uint64_t startingLBA = 0;
    uint64_t endingLBA = 0; // inclusive
    uint64_t attributes = 0;
    std::u16string partitionName; // up to the first zero unit, at most 36 units

    static std::optional<GUIDPartitionTableEntry> read(std::span<const uint8_t> bytes);
    bool isUnused() const;
};

// The on-disk bytes of a GUID given in its usual text form (mixed-endian), or nothing
// when the text is not a GUID.
std::optional<std::array<uint8_t, 16>> guidBytesFromText(std::string_view text);
// The usual text form (upper case) of a GUID's on-disk bytes.
std::string guidTextFromBytes(const std::array<uint8_t, 16>& bytes);
