/*
 * Decodes one piece of a file's name. The units are kept as stored and converted on each call of
 * file_name_string, so an entry with non-ASCII text still decodes.
 */
#include "formats/exfat/FileNameExtensionDirectoryEntry.h"

#include <cstring>

#include "formats/exfat/ExFatText.h"
#include "formats/exfat/FileDirectoryEntry.h"

std::optional<FileNameExtensionDirectoryEntry>
FileNameExtensionDirectoryEntry::initFNEWithData(std::span<const uint8_t> data) {
    if (data.size() < kExFatEntrySize)
        return std::nullopt;
    FileNameExtensionDirectoryEntry e;
    e.readFNE(data.data());
    return e;
}

void FileNameExtensionDirectoryEntry::readFNE(const uint8_t* p) {
    entry_type_ = p[0];
    general_secondary_flags_ = p[1];
    // 15 units of 2 bytes fill bytes 2 to 31, exactly the rest of the entry.
    std::memcpy(file_name_.data(), p + 2, file_name_.size());
}

std::optional<std::string> FileNameExtensionDirectoryEntry::file_name_string() const {
    return exFatLowByteText(file_name_.data(), kNameUnits);
}
