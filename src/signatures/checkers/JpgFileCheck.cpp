#include "signatures/checkers/JpgFileCheck.h"

#include <cstring>

namespace {

constexpr uint64_t kScanCap = 26214400;      // 25 MiB without an end-of-image marker
constexpr uint64_t kAnswerPastCap = 5242880; // is taken as 5 MiB
constexpr uint64_t kMargin = 512;

} // namespace

JpgFileCheck::JpgFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool JpgFileCheck::isFile(Candidate bytes, uint64_t) {
    if (bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
        return false;
    switch (bytes[3]) {
    case 0xC4: // Huffman tables
    case 0xDB: // quantisation tables
    case 0xE0: // JFIF
    case 0xE1: // Exif
    case 0xEE: // APP14
    case 0xFE: // comment
        return true;
    default:
        return false;
    }
}

uint64_t JpgFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t first;
    if (!file.byte(0, first))
        return 0;
    if (stopRequested())
        return 4;

    // Segments: total names a segment's length field, right behind its marker.
    uint64_t total = 4;
    for (;;) {
        uint16_t length;
        if (!file.be16(total, length))
            return 0;
        const uint64_t step = length == 0 ? 2 : length;
        uint16_t marker;
        if (!file.be16(total + step, marker))
            return 0;
        total += step + 2;
        if (total > kScanCap)
            return guessed(kAnswerPastCap);
        if (marker >> 8 != 0xFF || stopRequested())
            return total; // the chain broke: the file is taken to end there
        if (marker == 0xFFDA)
            break;
    }

    // Scan data, from the start-of-scan segment's length field: every 0xFF is looked at,
    // also one that ends a window.
    while (total <= kScanCap) {
        const std::span<const uint8_t> rest = file.from(total);
        if (rest.empty())
            return 0;
        const auto* ff = static_cast<const uint8_t*>(std::memchr(rest.data(), 0xFF, rest.size()));
        if (ff == nullptr) {
            total += rest.size();
        } else {
            total += static_cast<uint64_t>(ff - rest.data());
            if (total > kScanCap)
                break;
            uint8_t next;
            if (!file.byte(total + 1, next))
                return 0;
            if (next == 0xD9)
                return total + 2 + kMargin;
            total += 1;
        }
        if (stopRequested())
            return total;
    }
    return guessed(kAnswerPastCap);
}
