#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The text of a name or label field of exFAT directory entries: the low byte of each
// UTF-16LE unit, up to the first unit whose low byte is 0 or the field's end, read as
// ASCII. Nothing when a byte taken is not ASCII.
std::optional<std::string> exFatLowByteText(const uint8_t* units, size_t unitCount);
