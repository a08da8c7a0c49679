/*
 * Decodes the leading entry of a file's set. initFDEWithData tests the size once, which covers the
 * fixed offsets readFDE uses; the entry type is stored untested.
 */
#include "formats/exfat/FileDirectoryEntry.h"

#include "common/ByteOrder.h"

std::optional<FileDirectoryEntry> FileDirectoryEntry::initFDEWithData(std::span<const uint8_t> data) {
    if (data.size() < kExFatEntrySize)
        return std::nullopt;
    FileDirectoryEntry e;
    e.readFDE(data.data());
    return e;
}

void FileDirectoryEntry::readFDE(const uint8_t* p) {
    entry_type_ = p[0];
    secondary_count_ = p[1];
    set_checksum_ = loadLE16(p + 2);
    file_attributes_ = loadLE16(p + 4);
    reserved1_ = loadLE16(p + 6);
    create_date_ = loadLE32(p + 8);
    last_modified_ = loadLE32(p + 12);
    last_accessed_ = loadLE32(p + 16);
    // Refines the timestamp above, whose seconds count in steps of two: 150 here adds 1.5 seconds.
    create_10ms_ = p[20];
    last_modified_10ms_ = p[21];
    create_tz_offset_ = p[22];
    last_modified_tz_offset_ = p[23];
    last_accessed_tz_offset_ = p[24];
}
