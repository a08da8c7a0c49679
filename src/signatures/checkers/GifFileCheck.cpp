#include "signatures/checkers/GifFileCheck.h"

#include <cstring>

#include "formats/image/GifBlocks.h"

namespace {

constexpr uint64_t kCap = 5242879; // past this offset the answer is 5 MiB
constexpr uint64_t kMargin = 512;

} // namespace

GifFileCheck::GifFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

bool GifFileCheck::isFile(Candidate bytes, uint64_t) {
    return std::memcmp(bytes.data(), "GIF8", 4) == 0 && (bytes[4] == '7' || bytes[4] == '9') &&
           bytes[5] == 'a';
}

// The end of the block walk, past the trailer or where the blocks stopped making sense (zeros
// where a block should begin included), with a margin.
uint64_t GifFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    const std::optional<GifBlockWalk> walk =
        walkGifBlocks([&](uint64_t offset, uint8_t& out) { return file.byte(offset, out); }, kCap + 1, bytesPerSector(),
                      [this] { return stopRequested(); });
    if (!walk)
        return 0;
    if (!walk->trailer && walk->end > kCap)
        return guessed(kCap + 1);
    if (walk->end < 25)
        return 0;
    // Every block read to the trailer: the end its structure sets.
    endConfirmed_ = walk->trailer;
    return walk->end + kMargin;
}
