#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The exFAT stream extension entry (type 0xC0 in use, 0x40 deleted): where a file's data
// lies and how long it is.
class StreamExtensionDirectoryEntery {
public:
    // Nothing when fewer than 32 bytes are given.
    static std::optional<StreamExtensionDirectoryEntery> initSEDWithData(std::span<const uint8_t> data);

    uint8_t entry_type() const { return entry_type_; }
    uint8_t general_secondary_flags() const { return general_secondary_flags_; } // 0x02: no FAT chain
    uint8_t reserved1() const { return reserved1_; }
    uint8_t name_length() const { return name_length_; }
    uint16_t reserved2() const { return reserved2_; }
    uint64_t valid_data_length() const { return valid_data_length_; }
    uint32_t reserved3() const { return reserved3_; }
    uint32_t first_cluster() const { return first_cluster_; }
    uint64_t data_length() const { return data_length_; } // bytes

private:
    void readSED(const uint8_t* p);

    uint8_t entry_type_ = 0;
    uint8_t general_secondary_flags_ = 0;
    uint8_t reserved1_ = 0;
    uint8_t name_length_ = 0;
    uint16_t name_hash_ = 0;
    uint16_t reserved2_ = 0;
    uint64_t valid_data_length_ = 0;
    uint32_t reserved3_ = 0;
    uint32_t first_cluster_ = 0;
    uint64_t data_length_ = 0;
};
