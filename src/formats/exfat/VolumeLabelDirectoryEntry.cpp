/*
 * Decodes the volume label entry. The label is kept as raw units and turned into text on each call
 * of volume_label, so decoding succeeds whatever its characters are.
 */
#include "formats/exfat/VolumeLabelDirectoryEntry.h"

#include <cstring>

#include "formats/exfat/ExFatText.h"
#include "formats/exfat/FileDirectoryEntry.h"

std::optional<VolumeLabelDirectoryEntry>
VolumeLabelDirectoryEntry::initVLDWithData(std::span<const uint8_t> data) {
    if (data.size() < kExFatEntrySize)
        return std::nullopt;
    VolumeLabelDirectoryEntry e;
    e.readVLB(data.data());
    return e;
}

void VolumeLabelDirectoryEntry::readVLB(const uint8_t* p) {
    entry_type_ = p[0];
    character_count_ = p[1];
    std::memcpy(volume_label_.data(), p + 2, volume_label_.size());
}

std::optional<std::string> VolumeLabelDirectoryEntry::volume_label() const {
    // character_count_ plays no part: a zero low byte or the 11th unit ends the text.
    return exFatLowByteText(volume_label_.data(), kLabelUnits);
}
