#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/hfsplus/HFSPlusBTreeNode.h"

// One folder or file record of a catalog leaf node, read with the plausibility tests of the
// catalog walk. Every offset and length is checked against the node first: a record that
// would reach outside it, or into its offset table, is not read.
struct HFSPlusCatalogRecord {
    static constexpr uint16_t kFolder = 1;
    static constexpr uint16_t kFile = 2;

    struct Fork {
        uint64_t logicalSize = 0;
        uint32_t totalBlocks = 0;
        std::array<std::pair<uint32_t, uint32_t>, 8> extents{}; // (start block, block count)
    };

    uint16_t recordType = 0;
    uint32_t parentID = 0;
    std::u16string name; // host order
    uint32_t id = 0;     // folder or file ID
    uint32_t createDate = 0;
    uint32_t contentModDate = 0;
    uint32_t accessDate = 0;
    Fork dataFork;
    Fork resourceFork;

    // How strictly a leaf is read: a leaf reached through the node chain or the index is
    // trusted more than one found by sweeping the catalog file for leaf-looking nodes.
    enum class Mode { Chain, SearchList };

    // What the checks need of the volume.
    struct Geometry {
        uint32_t bytesPerSector = 512;
        uint64_t bytesPerBlock = 0; // > 0
        uint64_t volumeBytes = 0;   // size of the volume
    };

    // Reads record i of the leaf. False when any test fails (the record is passed over).
    static bool read(const HFSPlusBTreeNode& leaf, uint16_t i, Mode mode, const Geometry& geometry,
                     HFSPlusCatalogRecord& out);

    // Takes the ID and dates from a folder or file record of at least a folder record's size, and
    // clears both forks.
    void readIDAndDates(const uint8_t* record, uint32_t keyParentID);

    // The volume's name: record 0 of the catalog's first leaf when it is the root folder's
    // record (parent 1, folder ID 2). None when it is not.
    static std::optional<std::u16string> rootFolderName(const HFSPlusBTreeNode& firstLeaf);
};
