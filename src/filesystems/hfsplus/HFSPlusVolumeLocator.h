#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/Extent.h"
#include "platform/Value.h"

class DMedia;

// Where an HFS+/HFSX volume's own structures lie: its volume header (plain, inside an HFS
// wrapper, or at its alternate place near the end) and the geometry of its extents-overflow
// and catalog B-trees. Values read from the disk are checked before anything is computed
// from them: a block or node size that is zero, not a power of two, or smaller than a sector
// is refused, never divided by.
struct HFSPlusVolumeLocator {
    static constexpr uint16_t kSigHFSPlus = 0x482B;  // H+
    static constexpr uint16_t kSigHFSX = 0x4858;     // HX
    static constexpr uint16_t kSigHFS = 0x4244;      // BD
    static constexpr size_t kHeaderSize = 512;
    static constexpr size_t kMDBSize = 162;

    // The raw header and master directory block last read (big-endian, as on disk).
    std::array<uint8_t, kHeaderSize> vibBytes{};
    std::array<uint8_t, kMDBSize> mdbBytes{};
    bool mdbRead = false;
    uint64_t HPlusVolStart = 0;
    int32_t blockSize = 0;  // sectors per allocation block; 0 when the header's size is refused

    uint16_t signature() const;
    uint32_t bytesPerBlock() const;
    uint32_t totalBlocks() const;
    uint32_t journalInfoBlock() const;
    // The eight extents of a fork of the header; forkOffset 112 allocation, 192 extents, 272 catalog.
    std::vector<Extent> forkExtents(size_t forkOffset, bool stopAtZeroCount = false) const;
    uint32_t forkTotalBlocks(size_t forkOffset) const;
    static constexpr size_t kAllocationFork = 112;
    static constexpr size_t kExtentsFork = 192;
    static constexpr size_t kCatalogFork = 272;

    // Tries the header at byte 1024 of the volume (or at vibAtSector), an HFS wrapper's
    // embedded volume and the alternate headers. True with HPlusVolStart and blockSize set.
    bool initializeVIB(DMedia& media, uint64_t base, uint64_t sizeInSect, uint64_t vibAtSector);
    // The deleted-file route on a mounted volume: trusts what it reads at byte 1024.
    void fillVIB(DMedia& media);

    static bool isHFSPlusSignature(uint16_t s) { return s == kSigHFSPlus || s == kSigHFSX; }
    // Sectors per block for a size in bytes, or 0 when the size is refused.
    static int32_t sectorsFor(uint32_t bytes, uint32_t bytesPerSector, uint32_t minimum, uint32_t maximum);
};

// What the header nodes of the two B-trees give, besides the DMedia's node geometry.
struct HFSPlusBTreeFiles {
    uint32_t leafRecords = 0;  // half the catalog header's leafRecords
    int32_t catTreeDepth = 0;

    // Fills media's extentsExt, catalogExt (completed from the extents-overflow file), node
    // sizes, roots and firstLeafNode from the header's forks; posts the checking texts with
    // the counts given. False when a header node is missing, unsound or of a refused size.
    bool checkCatalogAndExtentsFile(DMedia& media, const HFSPlusVolumeLocator& header, const Value& counts);
};
