#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The exFAT file name entry (type 0xC1): up to 15 UTF-16 units of a file's name.
class FileNameExtensionDirectoryEntry {
public:
    static constexpr size_t kNameUnits = 15;

    // Nothing when fewer than 32 bytes are given.
    static std::optional<FileNameExtensionDirectoryEntry> initFNEWithData(std::span<const uint8_t> data);

    uint8_t entry_type() const { return entry_type_; }
    uint8_t general_secondary_flags() const { return general_secondary_flags_; }
    // Up to 15 characters (see exFatLowByteText); nothing when the text is not ASCII.
    std::optional<std::string> file_name_string() const;

private:
    void readFNE(const uint8_t* p);

    uint8_t entry_type_ = 0;
    uint8_t general_secondary_flags_ = 0;
    std::array<uint8_t, 2 * kNameUnits> file_name_{};
};
