#include "formats/image/MrwBlocks.h"

namespace {

constexpr int kPrdWithin = 5;
// Cameras write four or five (PRD, TTW, WBG, RIF, PAD): a longer chain is not an MRW's header,
// and no walk runs long.
constexpr int kMostBlocks = 16;

} // namespace

std::optional<uint64_t> MrwBlocks::imageBytes() const {
    // 64-bit: a sensor of 65,535 x 65,535 would wrap 32 bits into a plausible size.
    const uint64_t pixels = uint64_t{sensorHeight} * sensorWidth;
    if (storage == 'Y')
        return pixels * 3 / 2;
    if (storage == 'R')
        return pixels * 2;
    return std::nullopt;
}

std::optional<MrwBlocks> readMrwBlocks(const MrwByteReader& byteAt, const std::function<bool()>& stopRequested) {
    const auto read = [&](uint64_t at, unsigned n, uint64_t& out) {
        out = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint8_t b = 0;
            if (!byteAt(at + i, b))
                return false;
            out = out << 8 | b;
        }
        return true;
    };
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    MrwBlocks blocks;
    uint64_t offset = 0;
    if (!read(4, 4, offset) || stopped())
        return std::nullopt;
    blocks.dataStart = 8 + offset;
    bool prd = false;
    bool wellFormed = true;
    uint64_t at = 8;
    for (int n = 0; n < kMostBlocks && !(prd && at >= blocks.dataStart); ++n) {
        if (stopped())
            return std::nullopt;
        uint64_t tag = 0, length = 0;
        if (!read(at, 4, tag) || !read(at + 4, 4, length))
            return std::nullopt;
        const auto letter = [&tag](int i) {
            const uint8_t c = static_cast<uint8_t>(tag >> (8 * i));
            return c >= 'A' && c <= 'Z';
        };
        wellFormed = wellFormed && tag >> 24 == 0 && letter(0) && letter(1) && letter(2);
        if (!prd && (tag & 0xFFFFFF) == 0x505244) {
            uint64_t height = 0, width = 0, storage = 0;
            if (!read(at + 16, 2, height) || !read(at + 18, 2, width) || !read(at + 26, 1, storage))
                return std::nullopt;
            blocks.sensorHeight = static_cast<uint16_t>(height);
            blocks.sensorWidth = static_cast<uint16_t>(width);
            blocks.storage = static_cast<uint8_t>(storage);
            prd = true;
        } else if (!prd && n + 1 == kPrdWithin) {
            return std::nullopt;
        } else {
            blocks.unread.emplace_back(at + 8, at + 8 + length);
        }
        // A block that is no MRW's ends the walk short of the sensor data.
        if (prd && !wellFormed)
            break;
        at += 8 + length;
        blocks.filled = prd && wellFormed && at == blocks.dataStart;
    }
    if (!prd)
        return std::nullopt;
    return blocks;
}
