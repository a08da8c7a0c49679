#pragma once

#include <cstdint>
#include <vector>

#include "tree/Extent.h"
#include "formats/hfsplus/HFSPlusExtents.h"
#include "platform/Value.h"

class DMedia;

// Where an HFS+/HFSX volume's own structures lie: its volume header (plain, inside an HFS
// wrapper, or at its alternate place near the end) and the geometry of its extents-overflow
// and catalog B-trees, left in the DMedia's vib, mdb, HPlusVolStart, blockSize and node
// fields. Values read from the disk are checked before anything is computed from them: a
// block or node size that is zero, not a power of two, or smaller than a sector is refused,
// never divided by.
struct HFSPlusVolumeLocator {
    static constexpr uint16_t kSigHFSPlus = 0x482B; // H+
    static constexpr uint16_t kSigHFSX = 0x4858;    // HX
    static constexpr uint16_t kSigHFS = 0x4244;     // BD

    // Tries the header at byte 1024 of the volume (or at vibAtSector), an HFS wrapper's
    // embedded volume and the alternate headers. True with vib, HPlusVolStart and blockSize set.
    static bool initializeVIB(DMedia& media, uint64_t base, uint64_t sizeInSect, uint64_t vibAtSector);
    // The deleted-file route on a mounted volume: trusts what it reads at byte 1024; a refused
    // block size leaves blockSize 0, which the B-tree check then refuses.
    static void fillVIB(DMedia& media);

    // Checks the header nodes of both B-trees and fills extentsExt, catalogExt (completed from
    // the extents-overflow file), node sizes, roots and firstLeafNode; posts the checking texts
    // with the counts given. False when a header node is missing, unsound or of a refused size.
    static bool checkCatalogAndExtentsFile(DMedia& media, const Value& counts, uint32_t& leafRecords,
                                           int32_t& catTreeDepth);

    static bool isHFSPlusSignature(uint16_t s) { return s == kSigHFSPlus || s == kSigHFSX; }
    // Sectors per unit for a size in bytes, or 0 when the size is refused.
    static int32_t sectorsFor(uint32_t bytes, uint32_t bytesPerSector, uint32_t minimum, uint32_t maximum);
};
