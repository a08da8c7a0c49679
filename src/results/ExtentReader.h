#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tree/NewDir.h"

class Volume;

// Where a node's extents lie on the scanned device. On APFS the extents hold device sectors
// already; elsewhere a block b of a node lies at volumeStart + startSectorOffset + b x spb.
struct ExtentAddressing {
    uint32_t bytesPerSector = 512;
    uint64_t volumeStart = 0; // HPlusVolStart
    bool deviceSectors = false;

    static ExtentAddressing of(const Volume& volume);
};

// The walk over a file's extents that saving and preview share: groups of up to 8 blocks,
// then the rest, each group's bytes cut to what is left of the file's size (extents that
// reach past the size give no trailing bytes), zero-count extents passed over. A carved
// preview that starts inside its first sector (firstSectorByteOffset) starts there. Every
// sector number is computed without wrapping; a node whose blocks have no sectors (spb 0
// outside APFS) is refused rather than read at the wrong place.
class ExtentReader {
public:
    // Reads count sectors from sector into buffer (count x bytesPerSector bytes).
    using ReadSectors = std::function<bool(uint64_t sector, uint32_t count, uint8_t* buffer)>;
    enum class Result { Done, Aborted, ReadFailed, Refused };

    ExtentReader(ExtentAddressing addressing, ReadSectors read) : a_(addressing), read_(std::move(read)) {}

    // Hands each group's bytes to sink in file order; sink answers false to stop (Aborted).
    // abort is looked at before every extent and every read. A read longer than maxReadBytes
    // is not made (Refused).
    Result walk(const NewDir& node, uint64_t maxReadBytes, const std::function<bool()>& abort,
                const std::function<bool(std::span<const uint8_t>)>& sink) const;

    // The file's bytes in memory for the preview: at most limit bytes are held (the walk
    // stops once more would be); no read above limit bytes is made.
    Result readInto(const NewDir& node, uint64_t limit, const std::function<bool()>& abort,
                    std::vector<uint8_t>& out) const;

    // The first block of the first extent (one sector on APFS), for the text preview. Empty
    // without extents.
    Result readFirstBlock(const NewDir& node, std::vector<uint8_t>& out) const;

    // The device sector of a node's block, or none when it does not fit in 64 bits.
    bool sectorOf(const NewDir& node, uint64_t block, uint64_t& sector) const;
    // Sectors per block of a node: 1 on APFS, its sectorsPerBlock elsewhere (0 when it has none).
    uint32_t sectorsPerBlock(const NewDir& node) const;

private:
    ExtentAddressing a_;
    ReadSectors read_;
};
