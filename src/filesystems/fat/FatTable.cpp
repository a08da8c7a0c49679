/*
 * Turns a cluster number into its table entry and follows such entries into a chain list. entry()
 * locates the entry's bytes, has the reader callback fill window_ from that sector on, and decodes
 * them by FAT type; the chain walk calls it once per step and sorts each value into end, next
 * cluster or break. Lookups change window_ and windowSector_, so two threads cannot share one
 * object without a lock.
 */
#include "filesystems/fat/FatTable.h"

#include <unordered_set>

#include "common/ByteOrder.h"

// The two spare sectors keep a two-byte load at a sector's last byte inside the buffer, and leave
// room for a sector larger than the window.
FatTable::FatTable(const FatGeometry& geometry, FatSectorReader reader)
    : geometry_(geometry), reader_(std::move(reader)), window_(kWindowBytes + 2 * geometry.bytesPerSector) {}

uint32_t FatTable::endValue() const {
    switch (geometry_.type) {
    case FatType::FAT12:
        return 0xFFF;
    case FatType::FAT16:
        return 0xFFFF;
    case FatType::FAT32:
        return 0x0FFFFFFF;
    }
    return 0x0FFFFFFF;
}

bool FatTable::isEndOfChain(uint32_t value) const {
    switch (geometry_.type) {
    case FatType::FAT12:
        return value >= 0xFF9;
    case FatType::FAT16:
        return value >= 0xFFF9;
    case FatType::FAT32:
        return value >= 0x0FFFFFF9;
    }
    return true;
}

std::optional<uint32_t> FatTable::entry(uint32_t cluster) {
    uint64_t byteOffset = 0;
    switch (geometry_.type) {
    case FatType::FAT12:
        // An entry takes one and a half bytes: cluster 2 starts at byte 3 and cluster 3 at byte 4,
        // which they share.
        byteOffset = static_cast<uint64_t>(cluster) + cluster / 2;
        break;
    case FatType::FAT16:
        byteOffset = static_cast<uint64_t>(cluster) * 2;
        break;
    case FatType::FAT32:
        byteOffset = static_cast<uint64_t>(cluster) * 4;
        break;
    }
    const uint32_t width = geometry_.type == FatType::FAT32 ? 4 : 2;
    const uint64_t sectorSize = geometry_.bytesPerSector;
    if (byteOffset + width > geometry_.fatSectors * sectorSize)
        return std::nullopt;

    const uint64_t sector = byteOffset / sectorSize;
    if (sector != windowSector_) {
        // Never past the end of the table, so a volume whose FAT ends the device still reads.
        const uint64_t wanted = kWindowBytes / sectorSize > 0 ? kWindowBytes / sectorSize : 1;
        const uint64_t count = std::min<uint64_t>(wanted, geometry_.fatSectors - sector);
        // Disowned until the read succeeds, so the next lookup after a failure reads again instead
        // of decoding the zeros.
        windowSector_ = UINT64_MAX;
        std::fill(window_.begin(), window_.end(), 0);
        ++windowReads_;
        if (!reader_(geometry_.reservedSectors + sector, static_cast<uint32_t>(count), window_.data()))
            return std::nullopt;
        windowSector_ = sector;
    }
    // With 512-byte sectors FAT12 cluster 341 starts at byte 511, so its second byte comes from
    // the window's second sector.
    const uint8_t* p = window_.data() + byteOffset % sectorSize;
    switch (geometry_.type) {
    case FatType::FAT12: {
        const uint16_t v = loadLE16(p);
        return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
    case FatType::FAT16:
        return loadLE16(p);
    case FatType::FAT32:
        return loadLE32(p) & 0x0FFFFFFF;
    }
    return std::nullopt;
}

std::optional<std::vector<uint32_t>>
FatTable::storeClusterDetailsOfFolder(uint32_t first, const std::function<bool()>& stop) {
    std::vector<uint32_t> chain;
    if (!storeClusterDetailsOfFolder(first, chain, stop))
        return std::nullopt;
    return chain;
}

bool FatTable::storeClusterDetailsOfFolder(uint32_t first, std::vector<uint32_t>& chain,
                                           const std::function<bool()>& stop) {
    auto stopped = [&stop] { return stop && stop(); };
    chain.clear();
    if (!geometry_.isCluster(first) || stopped()) {
        // isEndOfChain() accepts this value for all three types.
        chain.push_back(0x0FFFFFFF);
        return true;
    }
    // A chain holds each cluster once: one that comes back loops. Short chains, most of them,
    // are not worth a set; a loop among their clusters is met again after they are recorded.
    constexpr size_t kUnrecordedSteps = 16;
    std::unordered_set<uint32_t> seen;
    uint32_t current = first;
    for (;;) {
        const std::optional<uint32_t> next = entry(current);
        // On failure the clusters found so far stay in the list, with no end value behind them.
        if (!next)
            return false;
        if (isEndOfChain(*next)) {
            chain.push_back(*next);
            return true;
        }
        // In a loop of clusters 5 and 6 entered at 5, sixteen values go in unrecorded, 6 and 5 are
        // then recorded, and the next 6 ends the walk.
        if (!geometry_.isCluster(*next) || (chain.size() >= kUnrecordedSteps && !seen.insert(*next).second)) {
            chain.push_back(endValue());
            return true;
        }
        chain.push_back(*next);
        if (stopped()) {
            chain.push_back(0x0FFFFFFF);
            return true;
        }
        current = *next;
    }
}
