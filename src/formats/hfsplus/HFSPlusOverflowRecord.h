#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/hfsplus/HFSPlusBTreeNode.h"

// One record of an extents-overflow B-tree node: its 12-byte key and where its data lies (an
// index record's child node number, a leaf record's extent record). Read through the node
// view, so a record whose key or data would leave the record space is no record.
struct HFSPlusOverflowRecord {
    static constexpr size_t kKeySize = 12;
    static constexpr size_t kChildSize = 4;
    static constexpr size_t kExtentRecordSize = 64;
    static constexpr uint8_t kDataFork = 0;

    struct Key {
        uint32_t fileID = 0;
        uint8_t forkType = 0;
        uint32_t startBlock = 0;
        // The HFS Plus key order: file, then fork, then start block.
        auto operator<=>(const Key&) const = default;
    };

    Key key;
    size_t dataAt = 0; // byte offset of the data after the key

    // Record i when its key and dataSize bytes after it lie inside the record space.
    static std::optional<HFSPlusOverflowRecord> read(const HFSPlusBTreeNode& node, uint16_t i, size_t dataSize);
    // An index record's child node number.
    uint32_t child(const HFSPlusBTreeNode& node) const { return loadBE32(node.at(dataAt)); }
    // Extent k (0 to 7) of a leaf record: start block and block count.
    std::pair<uint32_t, uint32_t> extent(const HFSPlusBTreeNode& node, size_t k) const {
        return {loadBE32(node.at(dataAt + 8 * k)), loadBE32(node.at(dataAt + 8 * k + 4))};
    }
};
