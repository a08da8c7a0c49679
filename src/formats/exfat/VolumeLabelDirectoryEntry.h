#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The exFAT volume label entry (type 0x83; 0x03 when the volume has no label).
class VolumeLabelDirectoryEntry {
public:
    static constexpr size_t kLabelUnits = 11;

    // Nothing when fewer than 32 bytes are given.
    static std::optional<VolumeLabelDirectoryEntry> initVLDWithData(std::span<const uint8_t> data);

    uint8_t entry_type() const { return entry_type_; }
    uint8_t character_count() const { return character_count_; }
    // Up to 11 characters (see exFatLowByteText); nothing when the text is not ASCII.
    std::optional<std::string> volume_label() const;

private:
    void readVLB(const uint8_t* p);

    uint8_t entry_type_ = 0;
    uint8_t character_count_ = 0;
    std::array<uint8_t, 2 * kLabelUnits> volume_label_{};
};
