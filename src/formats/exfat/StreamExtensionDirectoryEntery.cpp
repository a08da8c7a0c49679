/*
 * Decodes the entry that says where a file's data starts and how long it is. The size test in
 * initSEDWithData covers the reads in readSED, the last of which ends at byte 31.
 */
#include "formats/exfat/StreamExtensionDirectoryEntery.h"

#include "common/ByteOrder.h"
#include "formats/exfat/FileDirectoryEntry.h"

std::optional<StreamExtensionDirectoryEntery>
StreamExtensionDirectoryEntery::initSEDWithData(std::span<const uint8_t> data) {
    if (data.size() < kExFatEntrySize)
        return std::nullopt;
    StreamExtensionDirectoryEntery e;
    e.readSED(data.data());
    return e;
}

void StreamExtensionDirectoryEntery::readSED(const uint8_t* p) {
    entry_type_ = p[0];
    general_secondary_flags_ = p[1];
    reserved1_ = p[2];
    name_length_ = p[3];
    name_hash_ = loadLE16(p + 4);
    reserved2_ = loadLE16(p + 6);
    // Can be less than data_length_: the bytes between the two are allocated but not yet written.
    valid_data_length_ = loadLE64(p + 8);
    reserved3_ = loadLE32(p + 16);
    first_cluster_ = loadLE32(p + 20);
    data_length_ = loadLE64(p + 24);
}
