#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// What a Minolta MRW's header blocks tell, in bytes from its first byte. The header (0x00 "MRM",
// then the data offset) is followed by blocks, each a tag (a zero byte and three letters) and a
// 32-bit length of what follows; the sensor data begins where the data offset says.
struct MrwBlocks {
    uint64_t dataStart = 0; // 8 + the data offset: the sensor data's first byte
    uint16_t sensorHeight = 0;
    uint16_t sensorWidth = 0;
    uint8_t storage = 0; // 'Y' packed 12-bit samples, 'R' one 16-bit word each
    // The blocks, each where the one before ends, end exactly at the sensor data.
    bool filled = false;
    // The contents of the blocks passed but not read ([from, to)), the PRD block's excepted.
    std::vector<std::pair<uint64_t, uint64_t>> unread;
    // The sensor data's length by its storage method; none for any other.
    std::optional<uint64_t> imageBytes() const;
};

// Reads the file's byte at an offset; false when it cannot be read.
using MrwByteReader = std::function<bool(uint64_t offset, uint8_t& out)>;

// Walks the blocks from offset 8: the "PRD" block must be among the first five, and the walk
// goes on past it to the sensor data, over at most sixteen blocks in all. None when there is no
// PRD block there, a read fails or the stop flag is raised.
std::optional<MrwBlocks> readMrwBlocks(const MrwByteReader& byteAt, const std::function<bool()>& stopRequested);
