/*
 * Recognises AMR speech by its magic and sizes it by stepping from one frame header to the next
 * until a byte is no such header. isFile records the band in bWideBandAmr, and calculateFileSize
 * picks the magic's length and the frame table by it, so isFile has to run first on the same
 * candidate.
 */
#include "signatures/checkers/AmrFileCheck.h"

#include <cstring>

namespace {

constexpr uint64_t kWalkCap = 2040109465;

// Frame length, header byte included, of a frame header byte; 0 when it is none.
uint32_t frameBytes(uint8_t header, bool wideBand) {
    static constexpr uint8_t kNarrow[] = {13, 14, 16, 18, 20, 21, 27, 32};
    static constexpr uint8_t kWide[] = {18, 24, 33, 37, 41, 47, 51, 59, 61};
    // Bit 7 and the two lowest bits must be clear and bit 2 set; bits 3 to 6 index the table. 0x3C
    // passes with index 7: 32 bytes narrow band, 59 wide.
    if ((header & 0x87) != 0x04)
        return 0;
    const uint32_t k = (header >> 3) & 0x0F;
    if (wideBand)
        return k < std::size(kWide) ? kWide[k] : 0;
    return k < std::size(kNarrow) ? kNarrow[k] : 0;
}

} // namespace

AmrFileCheck::AmrFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool AmrFileCheck::isFile(Candidate bytes, uint64_t) {
    if (std::memcmp(bytes.data(), "#!AMR", 5) != 0)
        return false;
    bWideBandAmr = std::memcmp(bytes.data() + 5, "-WB\n", 4) == 0;
    return true;
}

uint64_t AmrFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint8_t header;
    if (!file.byte(0, header))
        return 0;
    uint64_t total = bWideBandAmr ? 9 : 6;
    if (stopRequested())
        return total;
    uint64_t window = 0;
    for (;;) {
        // A failed read gives up the size, while bytes past the device's end read as zero, which
        // is no frame header, and so end the file there.
        if (!file.byte(total, header))
            return 0;
        const uint32_t frame = frameBytes(header, bWideBandAmr);
        if (frame == 0)
            return total;
        total += frame;
        // The stop request is looked at once per 64 KiB, where a new window is read.
        if (total / DeviceWindow::kWindowBytes != window) {
            window = total / DeviceWindow::kWindowBytes;
            if (stopRequested())
                return total;
        }
        if (total > kWalkCap)
            return total;
    }
}
