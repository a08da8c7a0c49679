#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One 32-byte short directory entry of a FAT directory.
struct FatDirectoryEntry {
    static constexpr uint32_t kSize = 32;
    static constexpr uint8_t kDeletedMark = 0xE5;
    static constexpr uint8_t kLongNameAttributes = 0x0F;

    uint8_t name[11]; // 8 name bytes and 3 extension bytes, blank-padded
    uint8_t attributes;
    uint8_t caseFlags; // 0x08: name stored lower-case; 0x10: extension lower-case
    uint16_t createTime;
    uint16_t createDate;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t firstCluster; // high word x 65536 + low word
    uint32_t size;

    // p holds at least 32 bytes.
    static FatDirectoryEntry read(const uint8_t* p);

    bool isDeleted() const { return name[0] == kDeletedMark; }
    bool isLongNamePart() const { return attributes == kLongNameAttributes; }
    // The root directory's entry that holds the volume's name.
    bool isVolumeLabel() const { return (attributes & 0x08) != 0 && !isLongNamePart() && !isDeleted(); }
    // Date word in the upper 16 bits, time word in the lower, as stored.
    uint32_t createDateTime() const { return static_cast<uint32_t>(createDate) << 16 | createTime; }
    uint32_t modDateTime() const { return static_cast<uint32_t>(modDate) << 16 | modTime; }

    // The 8.3 name as systems show it: padding dropped, a dot only before an extension, the
    // stored lower-case flags applied. A deleted entry's lost first character is a blank.
    // Bytes that are not UTF-8 are read in code page 437.
    std::u16string shortName() const;
    // The 11 bytes of a volume label entry as one name, padding dropped.
    std::u16string labelText() const;
    // The checksum a long name's parts carry for this entry.
    uint8_t shortNameChecksum() const;
};

// Gathers the long-name parts that precede a short entry (last part first on disk) and gives
// the name when they form one whole, unbroken name that belongs to that entry.
class FatLongNameAssembler {
public:
    void reset() {
        parts_ = 0;
        expected_ = 0;
    }
    // A 32-byte long-name part; one out of sequence drops what came before it.
    void add(const uint8_t* p);
    // The name for this short entry, or nothing; resets either way.
    std::optional<std::u16string> take(const FatDirectoryEntry& entry);

private:
    static constexpr int kUnitsPerPart = 13;
    static constexpr int kMaxParts = 20; // 255 units

    char16_t units_[kMaxParts * kUnitsPerPart]; // part n's units at (n - 1) x 13
    uint8_t parts_ = 0;                         // parts in the name, 0 when none is pending
    uint8_t expected_ = 0;                      // sequence number of the next part
    uint8_t checksum_ = 0;
};
