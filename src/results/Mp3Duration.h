#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The playing time of MPEG audio data (an MP3 with or without ID3 tags), worked out from its
// first frame header: the frame count of a Xing, Info or VBRI header when there is one, else
// the bytes at the first frame's bit rate. For showing a duration where no player can open
// the data; none when no frame header is found.
std::optional<double> mp3DurationSeconds(std::span<const uint8_t> data);
