/*
 * Narrows a field of two-byte units to a string; units must point to 2 * unitCount readable bytes.
 */
#include "formats/exfat/ExFatText.h"

std::optional<std::string> exFatLowByteText(const uint8_t* units, size_t unitCount) {
    std::string text;
    for (size_t i = 0; i < unitCount; ++i) {
        const uint8_t low = units[2 * i];
        if (low == 0)
            break;
        // Drops the characters already gathered too, so callers don't get a partial name.
        if (low >= 0x80)
            return std::nullopt;
        text.push_back(static_cast<char>(low));
    }
    return text;
}
