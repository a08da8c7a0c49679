#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The exFAT main boot sector, copied out of its 512 bytes. No validation: callers test
// file_system_name() and boot_signature() themselves.
class MainBootSector {
public:
    static constexpr size_t kSize = 512;

    // Nothing when fewer than 512 bytes are given.
    static std::optional<MainBootSector> initMBSWithData(std::span<const uint8_t> data);

    // The bytes from offset 3 up to the first zero byte within the sector: "EXFAT   " on a
    // valid volume, whose byte 11 (the first of the must-be-zero area) ends the text.
    const std::string& file_system_name() const { return file_system_name_; }
    uint32_t fat_offset() const { return fat_offset_; }
    uint32_t cluster_heap_offset() const { return cluster_heap_offset_; }
    uint32_t cluster_count() const { return cluster_count_; }
    uint32_t root_directory_first_cluster() const { return root_directory_first_cluster_; }
    // Shifts: the sector size is 2^bytes_per_sector, a cluster 2^sectors_per_cluster sectors.
    int16_t bytes_per_sector() const { return bytes_per_sector_; }
    int16_t sectors_per_cluster() const { return sectors_per_cluster_; }
    int16_t number_of_fats() const { return number_of_fats_; }
    uint16_t boot_signature() const { return boot_signature_; }

    // The test every caller applies before trusting the other fields.
    bool isExFAT() const { return file_system_name_ == "EXFAT   " && boot_signature_ == 0xAA55; }

private:
    void read(std::span<const uint8_t> data);

    std::string file_system_name_;
    uint64_t partition_offset_ = 0;
    uint64_t volume_length_ = 0;
    uint32_t fat_offset_ = 0;
    uint32_t fat_length_ = 0;
    uint32_t cluster_heap_offset_ = 0;
    uint32_t cluster_count_ = 0;
    uint32_t root_directory_first_cluster_ = 0;
    uint32_t volume_serial_number_ = 0;
    uint16_t file_system_revision_ = 0;
    uint16_t volume_flags_ = 0;
    int16_t bytes_per_sector_ = 0;
    int16_t sectors_per_cluster_ = 0;
    int16_t number_of_fats_ = 0;
    uint8_t drive_select_ = 0;
    uint8_t percent_in_use_ = 0;
    uint16_t boot_signature_ = 0;
};
