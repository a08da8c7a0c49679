#include "formats/image/GifBlocks.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint64_t kScreenEnd = 13; // header and logical screen descriptor
// A decoder's codes have at most 12 bits, so the LZW minimum code size is at most 11.
constexpr uint8_t kMaxCodeSize = 11;
constexpr uint64_t kMaxZerosBeforeBlock = 64;

// Length of the colour table a packed byte announces; 0 when there is none.
uint64_t colourTableBytes(uint8_t packed) {
    return (packed & 0x80) ? 3ull << ((packed & 7) + 1) : 0;
}

// Plain text, graphic control, comment and application: the labels the format defines.
bool knownLabel(uint8_t label) {
    return label == 0x01 || label == 0xF9 || label == 0xFE || label == 0xFF;
}

} // namespace

std::optional<GifBlockWalk> walkGifBlocks(const GifByteReader& byteAt, uint64_t limit, uint32_t sectorBytes,
                                          const std::function<bool()>& stopRequested) {
    // "GIF87a" or "GIF89a"; the screen descriptor's packed byte tells the global colour table.
    const auto gifHeaderAt = [&](uint64_t at) {
        uint8_t h[6] = {};
        for (uint64_t i = 0; i < 6; ++i)
            if (!byteAt(at + i, h[i]))
                return false;
        return std::memcmp(h, "GIF8", 4) == 0 && (h[4] == '7' || h[4] == '9') && h[5] == 'a';
    };
    uint8_t screen = 0;
    if (!gifHeaderAt(0) || !byteAt(10, screen))
        return std::nullopt;
    // Every candidate starts at a sector start and no GIF holds its own header again: a span
    // the walk passes over that holds one at a sector start belongs to the next file there.
    const auto nextHeader = [&](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
        if (sectorBytes == 0)
            return std::nullopt;
        for (uint64_t s = (from / sectorBytes + 1) * sectorBytes; s <= to && s < limit; s += sectorBytes)
            if (gifHeaderAt(s))
                return s;
        return std::nullopt;
    };
    // Some encoders leave a few zeros before a block, which readers step over; a longer run, or
    // one that reaches the next sector start, is what follows a cut file.
    const auto zerosBeforeBlock = [&](uint64_t at) -> uint64_t {
        const uint64_t sectorEnd = sectorBytes ? (at / sectorBytes + 1) * sectorBytes : UINT64_MAX;
        uint8_t b = 0, label = 0;
        uint64_t n = 0;
        while (n < kMaxZerosBeforeBlock && at + n < sectorEnd && byteAt(at + n, b) && b == 0)
            ++n;
        if (n == 0 || at + n >= sectorEnd || !byteAt(at + n, b))
            return 0;
        if (b == kTrailer || b == kImage)
            return n;
        return b == kExtension && byteAt(at + n + 1, label) && knownLabel(label) ? n : 0;
    };

    GifBlockWalk walk;
    walk.confirmed = kScreenEnd;
    uint64_t pos = kScreenEnd + colourTableBytes(screen);
    if (const auto s = nextHeader(0, pos)) {
        walk.end = *s;
        return walk;
    }
    const auto ends = [&] { return pos >= limit || (stopRequested && stopRequested()); };
    uint8_t b = 0;
    while (!ends()) {
        if (!byteAt(pos, b))
            return std::nullopt;
        const uint64_t expected = pos;
        if (b == 0) {
            pos += zerosBeforeBlock(pos);
            if (!byteAt(pos, b))
                return std::nullopt;
        }
        if (b == kTrailer) {
            walk.end = walk.confirmed = pos + 1;
            walk.trailer = true;
            return walk;
        }
        // The block's header: what comes before its sub-blocks.
        uint64_t header = 0;
        if (b == kImage) {
            uint8_t packed = 0, codeSize = 0;
            if (!byteAt(pos + 9, packed))
                return std::nullopt;
            const uint64_t lzw = pos + 10 + colourTableBytes(packed);
            if (!byteAt(lzw, codeSize))
                return std::nullopt;
            if (codeSize > kMaxCodeSize)
                header = 0;
            else
                header = lzw + 1;
        } else if (b == kExtension) {
            uint8_t label = 0;
            if (!byteAt(pos + 1, label))
                return std::nullopt;
            if (knownLabel(label))
                header = pos + 2;
        }
        if (header == 0 || header > limit) {
            pos = expected;
            break;
        }
        if (const auto s = nextHeader(pos, header)) {
            walk.end = *s;
            return walk;
        }
        walk.confirmed = pos = header;
        bool terminated = false;
        while (!terminated && !ends()) {
            uint8_t n = 0;
            if (!byteAt(pos, n))
                return std::nullopt;
            if (const auto s = nextHeader(pos, pos + 1 + uint64_t{n})) {
                walk.end = *s;
                return walk;
            }
            pos += 1 + uint64_t{n};
            terminated = n == 0;
        }
        if (!terminated)
            break;
    }
    walk.end = std::min(pos, limit);
    return walk;
}
