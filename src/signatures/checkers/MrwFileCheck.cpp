/*
 * Recognises the file by its 4-byte magic and computes its size from the sensor dimensions.
 * calculateFileSize reads the data offset, steps through the blocks to the PRD one and takes
 * height, width and storage form from it.
 */
#include "signatures/checkers/MrwFileCheck.h"

#include <cstring>

#include "common/ByteOrder.h"

namespace {

constexpr uint32_t kMaxDataOffset = 52428800;
constexpr int kMaxBlocks = 5;
constexpr uint64_t kMinData = 92;
constexpr uint64_t kMaxData = 157286392;

} // namespace

MrwFileCheck::MrwFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool MrwFileCheck::isFile(Candidate bytes, uint64_t) {
    return loadBE32(bytes.data()) == 0x004D524D;
}

uint64_t MrwFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    uint32_t dataOffset;
    if (!file.be32(4, dataOffset) || dataOffset > kMaxDataOffset || stopRequested())
        return 0;
    uint64_t block = 8;
    for (int examined = 0;; ++examined) {
        // PRD must be among the first five blocks, which bounds the walk on damaged lengths.
        if (examined == kMaxBlocks || stopRequested())
            return 0;
        uint8_t tag[4];
        uint32_t length;
        if (!file.copy(block, tag, 4) || !file.be32(block + 4, length))
            return 0;
        if (std::memcmp(tag + 1, "PRD", 3) == 0)
            break;
        block += length + 8ull;
    }
    uint16_t height, width;
    uint8_t storage;
    if (!file.be16(block + 16, height) || !file.be16(block + 18, width) || !file.byte(block + 26, storage))
        return 0;
    // 64-bit: a sensor of 65,535 x 65,535 would wrap 32 bits into a plausible size.
    const uint64_t pixels = uint64_t{height} * width;
    // At 3,000 x 2,000 pixels, 'Y' gives 9,000,000 bytes and 'R' gives 12,000,000.
    uint64_t image;
    if (storage == 'Y')
        image = pixels * 3 / 2;
    else if (storage == 'R')
        image = pixels * 2;
    else
        return 0;
    // The offset counts from byte 8, so 8 is added back after the range test, along with 512 more
    // bytes.
    const uint64_t data = image + dataOffset;
    return data >= kMinData && data <= kMaxData ? data + 8 + 512 : 0;
}
