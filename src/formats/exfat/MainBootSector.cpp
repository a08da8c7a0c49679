/*
 * Copies the fields of an exFAT boot sector into host order. Longer input is cut to one sector
 * first, which also bounds the name search in read.
 */
#include "formats/exfat/MainBootSector.h"

#include <algorithm>

#include "common/ByteOrder.h"

std::optional<MainBootSector> MainBootSector::initMBSWithData(std::span<const uint8_t> data) {
    if (data.size() < kSize)
        return std::nullopt;
    MainBootSector mbs;
    mbs.read(data.first(kSize));
    return mbs;
}

void MainBootSector::read(std::span<const uint8_t> d) {
    const uint8_t* p = d.data();
    // The search runs past the 8-byte name field on purpose of the comparison in isExFAT(): a
    // nonzero byte 11 lengthens the text, and the test fails.
    const auto nameEnd = std::find(d.begin() + 3, d.end(), uint8_t{0});
    file_system_name_.assign(d.begin() + 3, nameEnd);
    partition_offset_ = loadLE64(p + 64);
    volume_length_ = loadLE64(p + 72);
    fat_offset_ = loadLE32(p + 80);
    fat_length_ = loadLE32(p + 84);
    cluster_heap_offset_ = loadLE32(p + 88);
    cluster_count_ = loadLE32(p + 92);
    root_directory_first_cluster_ = loadLE32(p + 96);
    volume_serial_number_ = loadLE32(p + 100);
    file_system_revision_ = loadLE16(p + 104);
    volume_flags_ = loadLE16(p + 106);
    // With 9 here and 3 in the next byte, sectors are 512 bytes and clusters 4096.
    bytes_per_sector_ = p[108];
    sectors_per_cluster_ = p[109];
    number_of_fats_ = p[110];
    drive_select_ = p[111];
    percent_in_use_ = p[112];
    boot_signature_ = loadLE16(p + 510);
}
