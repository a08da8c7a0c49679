#include "formats/hfsplus/HFSPlusOverflowRecord.h"

std::optional<HFSPlusOverflowRecord> HFSPlusOverflowRecord::read(const HFSPlusBTreeNode& node, uint16_t i,
                                                                 size_t dataSize) {
    const size_t at = node.recordOffset(i);
    if (at == 0 || !node.holds(at, kKeySize + dataSize))
        return std::nullopt;
    const uint8_t* k = node.at(at);
    return HFSPlusOverflowRecord{{loadBE32(k + 4), k[2], loadBE32(k + 8)}, at + kKeySize};
}
