#include "signatures/checkers/PsdFileCheck.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/ByteOrder.h"
#include "common/SectorNumbering.h"

namespace {

constexpr uint32_t kZeroRunBytes = 50;
constexpr double kLimitCap = 2040109465.6;
constexpr uint64_t kMargin = 512;

} // namespace

PsdFileCheck::PsdFileCheck(std::string path, CarvingState& state)
    : FileCheck(kInfo, std::move(path), state) {}

float PsdFileCheck::imageFactor(uint32_t colourMode, uint32_t depth) {
    // Single-precision values, used in double arithmetic.
    switch (colourMode) {
    case 0: // bitmap
        return depth == 1 ? 648.0f : 0.0f;
    case 1: // grayscale
    case 2: // indexed
    case 7: // multichannel
    case 8: // duotone
        return depth == 8 ? 5181.44f : depth == 16 ? 10342.4f : depth == 32 ? 20787.2f : 0.0f;
    case 3: // RGB
        return depth == 8 ? 15564.8f : depth == 16 ? 31129.6f : depth == 32 ? 62259.2f : 0.0f;
    case 4: // CMYK
        return depth == 8 ? 20787.2f : depth == 16 ? 41574.4f : 0.0f;
    case 9: // Lab
        return depth == 8 ? 15564.8f : depth == 16 ? 31129.6f : 0.0f;
    default:
        return 0.0f;
    }
}

bool PsdFileCheck::isFile(Candidate bytes, uint64_t) {
    return std::memcmp(bytes.data(), "8BPS", 4) == 0 && loadBE32(bytes.data() + 4) == 0x00010000 &&
           loadBE32(bytes.data() + 8) == 0;
}

uint64_t PsdFileCheck::calculateFileSize(Candidate, uint64_t sectorNumber) {
    FileBytes file = fileAt(sectorNumber);
    // A document whose image data end where the file says is read to its end: what begins
    // inside (its thumbnail, a newer file over its data) is a file of its own beside it.
    const PsdSections::Bytes bytes = [&file](uint64_t pos, std::span<uint8_t> out) {
        if (out.size() <= 16)
            return file.copy(pos, out.data(), static_cast<uint32_t>(out.size()));
        const std::span<const uint8_t> from = file.from(pos);
        if (from.size() < out.size())
            return false;
        std::copy_n(from.begin(), out.size(), out.begin());
        return true;
    };
    const std::optional<PsdSections::Layout> layout =
        PsdSections::read(bytes, file.bytesOnDevice(), SectorNumbering::mul(sectorNumber, bytesPerSector()),
                          bytesPerSector(), rowTables_, [this] { return stopRequested(); });
    if (layout && layout->end) {
        endConfirmed_ = true;
        return *layout->end + kMargin;
    }
    uint32_t height, width;
    uint16_t depth, mode;
    if (!file.be32(14, height) || !file.be32(18, width) || !file.be16(22, depth) || !file.be16(24, mode))
        return 0;
    if (height == 0 || width == 0)
        return 0;
    const double larger = std::max(height, width);
    const double smaller = std::min(height, width);
    const double side = larger / 72.0;
    const double estimate = static_cast<double>(imageFactor(mode, depth)) * side * side / (larger / smaller);

    // Colour mode data, image resources, layer and mask information.
    uint64_t total = 26;
    uint32_t layers = 1;
    for (int section = 0; section < 3; ++section) {
        uint32_t length;
        if (!file.be32(total, length))
            return 0;
        total += length + 4ull;
        if (section == 1) {
            uint16_t count;
            if (!file.be16(total + 8, count))
                return 0;
            if (count >= 1 && count <= 100)
                layers = count;
        }
    }
    const double limitValue =
        std::max(3.0 * static_cast<double>(total), std::min(estimate * layers, kLimitCap));
    const uint64_t limit = static_cast<uint64_t>(limitValue);
    if (stopRequested())
        return total + kMargin;

    total = zeroRunEnd(file, sectorNumber, total, limit);
    if (total == 0)
        return 0;
    // Reaching the limit, the walk met no end: the limit is the type's guess.
    return total >= limit ? guessed(total + kMargin) : total + kMargin;
}

uint64_t PsdFileCheck::zeroRunEnd(FileBytes& file, uint64_t sectorNumber, uint64_t startOffset,
                                  uint64_t limit) {
    // The image data, a word at a time, until a run of zero words or the limit.
    constexpr uint32_t kRunWords = kZeroRunBytes / 4; // zero words before the one that ends the data
    const uint64_t base = SectorNumbering::mul(sectorNumber, bytesPerSector());
    const uint64_t start = SectorNumbering::add(base, startOffset);
    ZeroFree& known = zeroFree_[start % 4];
    const ZeroFree before = known;
    // Where this scan stepped over `known`: from there it went on as the scan that made it.
    std::optional<uint64_t> steppedFrom;
    uint64_t total = startOffset;
    uint32_t zeroRun = 0; // zero words right before total
    bool failed = false;
    for (;;) {
        const uint64_t at = SectorNumbering::add(base, total);
        if (zeroRun == 0 && !steppedFrom && at >= before.from && at < before.to) {
            // A scan from here has no more zero words behind it than the one from before.from
            // had: it meets no run before before.to either, only its limit.
            const uint64_t lastWord = total + 4 >= limit ? total : total + (limit - total - 4 + 3) / 4 * 4;
            const uint64_t lastAt = SectorNumbering::add(base, lastWord);
            if (lastAt < before.to)
                return lastWord + 4; // the record holds all this scan would read
            steppedFrom = at;
            zeroRun = static_cast<uint32_t>(std::min<uint64_t>(before.zeros, (before.to - at) / 4));
            total = before.to - base;
            continue;
        }
        uint32_t word;
        if (!file.be32(total, word)) {
            failed = true;
            break;
        }
        if (word == 0) {
            if (zeroRun >= kRunWords)
                break;
            ++zeroRun;
        } else {
            zeroRun = 0;
        }
        total += 4;
        if (total >= limit || stopRequested())
            break;
    }
    // What this scan read free of a run. Joined to what it stepped over when its count of zero
    // words there was the earlier scan's own (the two go on alike from then on).
    const uint64_t reached = SectorNumbering::add(base, total);
    const bool joins = steppedFrom && before.from < start && (before.to - *steppedFrom) / 4 >= before.zeros;
    if (joins)
        known = {before.from, reached, zeroRun};
    else if (reached >= before.to)
        known = {start, reached, zeroRun};
    return failed ? 0 : total;
}
