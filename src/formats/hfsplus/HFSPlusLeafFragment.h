#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/hfsplus/HFSPlusCatalogRecord.h"

// Catalog and extents-overflow leaf nodes met outside their B-tree: copies in the journal, or
// nodes found by sweeping a volume whose catalog cannot be trusted. Nothing links them, so each
// is recognised by its own bytes and every record is checked against the node before use.
namespace hfsfragment {

// The last sector of a catalog leaf: its last two bytes are the offset of record 0 (always 14)
// and the two before them the offset of record 1 (or the free space), which lies beyond it.
bool endsCatalogNode(std::span<const uint8_t> sector);

// The descriptor of a catalog leaf copy: kind leaf, height 1, 1 to 254 records, reserved 0.
bool isCatalogLeafDescriptor(std::span<const uint8_t> node);

// A candidate leaf whose offset table is consistent: each of its records starts after the one
// before and before the table, which is what tells the node's real size from a wrong guess.
bool offsetTableIsSound(std::span<const uint8_t> node);

// The first sector of an extents-overflow leaf copy: leaf of height 1, records, reserved 0,
// and the first two records' keys of the extent key's length.
bool startsExtentsLeaf(std::span<const uint8_t> sector);

// Which table of record tests applies.
enum class Rules {
    DeletedFiles, // journal copies met by the deleted-file scan
    Advanced,     // nodes met by the whole-volume sweep
};

enum class Outcome {
    Record, // out holds a folder or file record
    Skip,   // this record is passed over, the next is read
    End,    // the rest of the node is not read
};

// What the file tests need of the volume.
struct Geometry {
    uint32_t bytesPerSector = 512;
    uint64_t bytesPerBlock = 0; // > 0
    uint64_t volumeBytes = 0;
};

// Reads record i of a catalog leaf copy with the table of the rules. Sizes and dates are
// tested as the rules say; the file's extents are left to the caller.
Outcome readCatalogRecord(std::span<const uint8_t> node, uint16_t i, Rules rules, const Geometry& g,
                          HFSPlusCatalogRecord& out);

// One record of an extents-overflow leaf copy.
struct ExtentsRecord {
    uint8_t forkType = 0;
    uint32_t fileID = 0;
    uint32_t startBlock = 0; // file block at which these extents continue the fork
    std::array<std::pair<uint32_t, uint32_t>, 8> extents{};
};
// Records sit at fixed steps from byte 14; false past the node's records, or where a key is
// not an extent key.
bool readExtentsRecord(std::span<const uint8_t> node, uint16_t i, ExtentsRecord& out);

} // namespace hfsfragment
