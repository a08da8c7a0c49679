#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/ByteOrder.h"
#include "formats/hfsplus/HFSPlusBTree.h"

// A bounds-checked view of one HFS+ B-tree node as read from disk (big-endian). Record
// offsets come from the table at the node's end; every offset and length is checked against
// the node before it is used, so a damaged node yields fewer records, never a wild read.
class HFSPlusBTreeNode {
public:
    static constexpr size_t descriptorSize = 14;
    static constexpr uint8_t kindIndex = 0;
    static constexpr uint8_t kindHeader = 1;
    static constexpr uint8_t kindLeaf = 0xFF;

    // The kinds of node the readers tell apart by their descriptor.
    static constexpr bool isLeaf(uint8_t kind, uint8_t height) { return kind == kindLeaf && height == 1; }

    explicit HFSPlusBTreeNode(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool valid() const { return bytes_.size() >= descriptorSize + 2; }
    uint32_t fLink() const { return valid() ? loadBE32(&bytes_[0]) : 0; }
    uint32_t bLink() const { return valid() ? loadBE32(&bytes_[4]) : 0; }
    uint8_t kind() const { return valid() ? bytes_[8] : 0; }
    uint8_t height() const { return valid() ? bytes_[9] : 0; }
    uint16_t numRecords() const { return valid() ? loadBE16(&bytes_[10]) : 0; }

    // Records whose offset-table entries fit between the descriptor and the node's end.
    uint16_t recordsInNode() const {
        if (!valid())
            return 0;
        const size_t room = (bytes_.size() - descriptorSize) / 2;
        return numRecords() < room ? numRecords() : static_cast<uint16_t>(room);
    }
    // Where the offset table of the counted records begins: record data ends before it.
    size_t recordSpaceEnd() const { return bytes_.size() - 2 * static_cast<size_t>(recordsInNode()); }
    // Byte offset of record i, or 0 when i is not a counted record or its offset does not
    // point between the descriptor and the offset table.
    size_t recordOffset(uint16_t i) const {
        if (i >= recordsInNode())
            return 0;
        const size_t at = loadBE16(&bytes_[bytes_.size() - 2 * (static_cast<size_t>(i) + 1)]);
        return at >= descriptorSize && at < recordSpaceEnd() ? at : 0;
    }
    // Whether length bytes from offset lie inside the record space.
    bool holds(size_t offset, size_t length) const {
        return offset <= recordSpaceEnd() && length <= recordSpaceEnd() - offset;
    }
    std::span<const uint8_t> bytes() const { return bytes_; }
    const uint8_t* at(size_t offset) const { return bytes_.data() + offset; }

    // The sound header node of a B-tree file: no back link, header kind, height 0, 3 records.
    bool isHeaderNode() const {
        return valid() && bLink() == 0 && kind() == kindHeader && height() == 0 && numRecords() == 3;
    }
    bool isLeafNode() const { return valid() && isLeaf(kind(), height()); }
    // An index node of the given height, or a leaf (height 1), whose first record sits right
    // after the descriptor: what the walks accept as a sound node of a level.
    bool isSoundNodeOfLevel(uint8_t level) const {
        return height() == level && kind() == (level == 1 ? kindLeaf : kindIndex) && numRecords() != 0 &&
               recordOffset(0) == descriptorSize;
    }
    // The header record of a sound header node, in host order.
    std::optional<BTHeaderRecord> headerRecord() const;

private:
    std::span<const uint8_t> bytes_;
};
