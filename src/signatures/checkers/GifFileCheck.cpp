#include "signatures/checkers/GifFileCheck.h"

#include <cstring>

namespace {

constexpr uint64_t kCap = 5242879;  // past this offset the answer is 5 MiB
constexpr uint32_t kZeroRun = 2049; // zero bytes in a row that end the walk at once
constexpr uint64_t kMargin = 512;

// Length of a colour table announced by a packed byte, 0 when there is none.
uint64_t colourTableBytes(uint8_t packed) {
    return (packed & 0x80) ? 3ull << ((packed & 7) + 1) : 0;
}

} // namespace

GifFileCheck::GifFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool GifFileCheck::isFile(Candidate bytes, uint64_t) {
    return std::memcmp(bytes.data(), "GIF8", 4) == 0 && (bytes[4] == '7' || bytes[4] == '9') &&
           bytes[5] == 'a';
}

uint64_t GifFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t screenFlags;
    if (!file.byte(10, screenFlags))
        return 0;
    uint64_t offset = 13 + colourTableBytes(screenFlags);
    uint32_t zeros = 0;
    uint8_t b;
    for (;;) {
        if (!file.byte(offset, b))
            return 0;
        if (b == 0x3B || stopRequested())
            break;
        if (offset > kCap)
            return guessed(kCap + 1);
        if (b == 0x2C) { // image descriptor, then the image data's sub-blocks
            uint8_t packed;
            if (!file.byte(offset + 9, packed))
                return 0;
            offset += 10 + colourTableBytes(packed); // now at the LZW minimum code size
            for (;;) {
                uint8_t length;
                if (!file.byte(offset + 1, length))
                    return 0;
                if (length == 0) {
                    offset += 1; // the block terminator
                    break;
                }
                if (stopRequested())
                    break;
                offset += length + 1u;
                if (offset > kCap)
                    return guessed(kCap + 1);
            }
            zeros = 0;
        } else if (b == 0x21) { // extension: its first sub-block and one more are passed
            uint8_t length;
            if (!file.byte(offset + 2, length))
                return 0;
            offset += length + 3u;
            if (!file.byte(offset, length))
                return 0;
            if (length != 0)
                offset += length + 1u;
            zeros = 0;
        } else if (b == 0x00) {
            offset += 1;
            if (++zeros == kZeroRun)
                return offset;
        } else {
            break;
        }
    }
    if (!file.byte(offset, b))
        return 0;
    const uint64_t end = offset + (b == 0x3B ? 1 : 0);
    return end < 25 ? 0 : end + kMargin;
}
