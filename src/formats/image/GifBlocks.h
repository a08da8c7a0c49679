#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// How far a GIF's block structure was read, in bytes from its first byte.
struct GifBlockWalk {
    uint64_t end = 0;       // past the trailer, or where the walk stopped
    uint64_t confirmed = 0; // the bytes that a valid element after them confirmed
    bool trailer = false;   // ended by the trailer, read where a block was expected
};

// Reads the file's byte at an offset; false when it cannot be read.
using GifByteReader = std::function<bool(uint64_t offset, uint8_t& out)>;

// Walks a GIF87a or GIF89a from its header: the logical screen descriptor and global colour
// table, then extensions and images, each with its chain of data sub-blocks, to the trailer.
// Up to 64 zeros where an introducer is expected are stepped over when a block introducer
// follows them before the next sector start (sectorBytes; 0 when unknown); any other byte ends
// the walk there, as do a block header that cannot be a GIF's, the limit (end is then at most
// limit), the stop flag, and a sector start that the walk passes and that holds a GIF header
// (end is then that sector start). Each block is confirmed by the next one's introducer, so
// past `confirmed` lies at most the sub-block chain of the last block (or the global colour
// table). None when the header is not a GIF's or a read fails.
std::optional<GifBlockWalk> walkGifBlocks(const GifByteReader& byteAt, uint64_t limit, uint32_t sectorBytes,
                                          const std::function<bool()>& stopRequested);
