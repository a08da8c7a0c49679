#include "signatures/checkers/MrwFileCheck.h"

#include "common/ByteOrder.h"
#include "formats/image/MrwBlocks.h"

namespace {

constexpr uint32_t kMaxDataOffset = 52428800;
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
    const std::optional<MrwBlocks> blocks = readMrwBlocks(
        [&file](uint64_t offset, uint8_t& out) { return file.byte(offset, out); }, [this] { return stopRequested(); });
    if (!blocks)
        return 0;
    const std::optional<uint64_t> image = blocks->imageBytes();
    if (!image)
        return 0;
    const uint64_t data = *image + dataOffset;
    if (data < kMinData || data > kMaxData)
        return 0;
    // Blocks that lead from the header to the sensor data leave the sensor's size as the end.
    endConfirmed_ = blocks->filled;
    return data + 8 + 512;
}
