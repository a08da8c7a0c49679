/*
 * Decodes the entry that locates the allocation bitmap. initABMWithData tests the size because
 * readABM reads up to byte 31 unchecked; the entry type is stored untested, for callers to check.
 */
#include "formats/exfat/AllocationBitMapDirectoryEntry.h"

#include "common/ByteOrder.h"
#include "formats/exfat/FileDirectoryEntry.h"

std::optional<AllocationBitMapDirectoryEntry>
AllocationBitMapDirectoryEntry::initABMWithData(std::span<const uint8_t> data) {
    if (data.size() < kExFatEntrySize)
        return std::nullopt;
    AllocationBitMapDirectoryEntry e;
    e.readABM(data.data());
    return e;
}

void AllocationBitMapDirectoryEntry::readABM(const uint8_t* p) {
    entry_type_ = p[0];
    bit_map_flags_ = p[1];
    first_cluster_ = loadLE32(p + 20);
    data_length_ = loadLE64(p + 24);
}
