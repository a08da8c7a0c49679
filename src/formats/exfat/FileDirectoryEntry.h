#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Size of every exFAT directory entry.
inline constexpr size_t kExFatEntrySize = 32;

// The exFAT file entry (type 0x85 in use, 0x05 deleted), the first of an entry set.
class FileDirectoryEntry {
public:
    // Nothing when fewer than 32 bytes are given.
    static std::optional<FileDirectoryEntry> initFDEWithData(std::span<const uint8_t> data);

    uint8_t entry_type() const { return entry_type_; }
    uint8_t secondary_count() const { return secondary_count_; }  // entries that follow in the set
    uint16_t file_attributes() const { return file_attributes_; } // 0x10: a directory
    uint16_t reserved1() const { return reserved1_; }
    uint32_t create_date() const { return create_date_; }
    uint32_t last_modified() const { return last_modified_; }
    uint8_t create_10ms() const { return create_10ms_; }
    uint8_t last_modified_10ms() const { return last_modified_10ms_; }

private:
    void readFDE(const uint8_t* p);

    uint8_t entry_type_ = 0;
    uint8_t secondary_count_ = 0;
    uint16_t set_checksum_ = 0;
    uint16_t file_attributes_ = 0;
    uint16_t reserved1_ = 0;
    uint32_t create_date_ = 0;
    uint32_t last_modified_ = 0;
    uint32_t last_accessed_ = 0;
    uint8_t create_10ms_ = 0;
    uint8_t last_modified_10ms_ = 0;
    uint8_t create_tz_offset_ = 0;
    uint8_t last_modified_tz_offset_ = 0;
    uint8_t last_accessed_tz_offset_ = 0;
};
