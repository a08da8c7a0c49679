#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The exFAT allocation bitmap entry (type 0x81).
class AllocationBitMapDirectoryEntry {
public:
    // Nothing when fewer than 32 bytes are given.
    static std::optional<AllocationBitMapDirectoryEntry> initABMWithData(std::span<const uint8_t> data);

    uint8_t entry_type() const { return entry_type_; }
    uint8_t bit_map_flags() const { return bit_map_flags_; }
    uint32_t first_cluster() const { return first_cluster_; }
    uint64_t data_length() const { return data_length_; }

private:
    void readABM(const uint8_t* p);

    uint8_t entry_type_ = 0;
    uint8_t bit_map_flags_ = 0;
    uint32_t first_cluster_ = 0;
    uint64_t data_length_ = 0;
};
