#include "signatures/validators/SigValidator.h"

#include <algorithm>
#include <cstring>

#include "device/DMedia.h"
#include "signatures/Sig.h"

namespace {
// A walk whose volume, device and budget are all unknown still ends somewhere.
constexpr uint64_t kLastResortWalkLimit = uint64_t{1} << 32;
} // namespace

std::vector<uint8_t> SigValidator::readBlocks(uint64_t block, uint32_t count) const {
    const uint32_t ss = sectorSize();
    std::vector<uint8_t> buffer(static_cast<size_t>(count) * ss, 0);
    if (v_.media && !buffer.empty() && count <= static_cast<uint32_t>(INT32_MAX))
        v_.media->readSector(v_.numbering.deviceSectorOfDataBlock(block), static_cast<int32_t>(count),
                             buffer.data());
    return buffer;
}

uint64_t SigValidator::clampToVolume(uint64_t block, uint64_t sectors) const {
    const uint64_t V = v_.volumeSectors;
    if (SectorNumbering::add(block, sectors) < V)
        return v_.numbering.bytesOfSectors(sectors);
    // Nothing of the volume is left after a file that starts on its last sector (or past it).
    if (V == 0 || block >= V - 1)
        return 0;
    return v_.numbering.bytesOfSectors(V - 1 - block);
}

uint64_t SigValidator::walkLimit(uint64_t block, const Sig& sig) const {
    uint64_t limit = UINT64_MAX;
    if (v_.volumeSectors > block)
        limit = v_.numbering.bytesOfSectors(v_.volumeSectors - block);
    if (v_.media && v_.media->sizeInSect() != 0) {
        const uint64_t first = v_.numbering.deviceSectorOfDataBlock(block);
        const uint64_t device = v_.media->sizeInSect();
        limit = std::min(limit, first < device ? v_.numbering.bytesOfSectors(device - first) : 0);
    }
    if (const uint64_t budget = sig.sizeBudget(); budget != 0)
        limit = std::min(limit, budget);
    return limit == UINT64_MAX ? kLastResortWalkLimit : limit;
}

std::optional<uint64_t>
SigValidator::endMarkerSearch(uint64_t block, uint64_t start, uint32_t firstOffset, uint64_t windowEnd,
                              std::span<const uint8_t> marker,
                              const std::function<bool(std::span<const uint8_t>, size_t)>& accept) {
    const uint32_t ss = sectorSize();
    if (marker.empty() || ss == 0 || marker.size() > ss)
        return std::nullopt;
    const size_t lastStart = static_cast<size_t>(63) * ss - 1;
    uint64_t c = start;
    size_t first = firstOffset;
    do {
        if (stopRequested())
            return std::nullopt;
        if (SectorNumbering::add(c, 63) < v_.volumeSectors) {
            const std::vector<uint8_t> chunk = readBlocks(c, 64);
            const uint8_t* base = chunk.data();
            size_t i = first;
            while (i <= lastStart) {
                const void* hit = std::memchr(base + i, marker[0], lastStart + 1 - i);
                if (!hit)
                    break;
                i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
                if (std::memcmp(base + i, marker.data(), marker.size()) == 0 && accept(chunk, i))
                    return SectorNumbering::add(v_.numbering.bytesOfSectors(c - block), i + marker.size());
                ++i;
            }
        }
        c = SectorNumbering::add(c, 63);
        first = 0;
    } while (c < windowEnd);
    return std::nullopt;
}

void SigValidator::acceptWithSkip(Sig& sig, uint64_t size) const {
    sig.setFoundSize(size);
    sig.setSkipFileSize(true);
    sig.setSkipSize(sectorSize() ? size / sectorSize() : 0);
}

uint8_t BlockBytes::at(uint64_t pos) {
    const uint32_t ss = validator_.sectorSize();
    if (ss == 0)
        return 0;
    if (window_.empty() || pos < windowStart_ || pos - windowStart_ >= window_.size()) {
        const uint64_t sector = pos / ss;
        windowStart_ = sector * ss;
        window_ = validator_.readBlocks(SectorNumbering::add(block_, sector), windowSectors_);
    }
    return window_[pos - windowStart_];
}
