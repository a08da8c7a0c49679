#include "formats/apfs/ApfsFreeQueue.h"

#include "common/RecordCopy.h"
#include "formats/apfs/ApfsBtreeNode.h"

std::optional<SpacemanFreeQueueNodeT> SpacemanFreeQueueNodeT::initWithFreeQueueNodeBlock(
    std::span<const uint8_t> block) {
    const std::optional<BtreeNodePhysT> node = BtreeNodePhysT::initWithBtreeNodePhysTBlock(block);
    if (!node || (node->getBtn_flags() & kBtnodeFixedKvSize) == 0)
        return std::nullopt;
    constexpr uint16_t kGhost = 0xFFFF; // a leaf's single-block entry has no value
    const size_t tocStart = sizeof(BtreeNodePhysTBytes) + node->getBtn_table_space().getOffset();
    const size_t keyStart = tocStart + node->getBtn_table_space().getLength();
    const size_t valueEnd = block.size() - ((node->getBtn_flags() & kBtnodeRoot) != 0 ? kBtreeInfoSize : 0);
    SpacemanFreeQueueNodeT n;
    n.btn_level = node->getBtn_level();
    for (uint32_t i = 0; i < node->entryCount(); ++i) {
        KvoffBytes slot;
        SpacemanFreeQueueKeyTBytes key;
        if (!copyRecord(block, tocStart + size_t{i} * sizeof(slot), slot) ||
            !copyRecord(block, keyStart + loadLE16(slot.k), key) || keyStart + loadLE16(slot.k) + sizeof(key) > valueEnd)
            continue;
        SpacemanFreeQueueEntryT e{loadLE64(key.sfqk_xid), loadLE64(key.sfqk_paddr), 1};
        const uint16_t v = loadLE16(slot.v);
        if (v == kGhost) {
            if (!node->isLeaf())
                continue;
        } else {
            if (v < 8 || v > valueEnd || valueEnd - v < keyStart)
                continue;
            e.value = loadLE64(block.data() + (valueEnd - v));
        }
        n.entries.push_back(e);
    }
    return n;
}
