#include "formats/apfs/ApfsBtreeNode.h"

#include "common/RecordCopy.h"

namespace {

// Object-map entries, the only fixed-size ones: 16-byte keys, 16-byte leaf values, child
// pointers in index nodes.
constexpr uint16_t kFixedKeySize = 16;
constexpr uint16_t kFixedLeafValueSize = 16;
constexpr uint16_t kFixedIndexValueSize = 8;
constexpr uint16_t kNoValue = 0xFFFF;

// Where the parts of a node lie, all checked against the block.
struct Areas {
    size_t toc = 0;        // first slot
    size_t keys = 0;       // key offsets count from here
    size_t valuesEnd = 0;  // value offsets count back from here
    size_t slotSize = 0;
    uint32_t slots = 0;    // slots the table of contents holds
};

std::optional<Areas> areasOf(uint16_t flags, Nloc tableSpace) {
    Areas a;
    a.toc = sizeof(BtreeNodePhysTBytes) + tableSpace.off;
    a.keys = a.toc + tableSpace.len;
    a.valuesEnd = kApfsBlockSize - ((flags & kBtnodeRoot) ? kBtreeInfoSize : 0);
    if (a.keys > a.valuesEnd)
        return std::nullopt;
    a.slotSize = (flags & kBtnodeFixedKvSize) ? sizeof(KvoffBytes) : sizeof(KvlocBytes);
    a.slots = static_cast<uint32_t>(tableSpace.len / a.slotSize);
    return a;
}

} // namespace

Nloc Nloc::initWithNlocBlock(const NlocBytes& raw) {
    return Nloc{loadLE16(raw.off), loadLE16(raw.len)};
}

std::optional<BtreeNodePhysT> BtreeNodePhysT::initWithBtreeNodePhysTBlock(std::span<const uint8_t> block) {
    BtreeNodePhysTBytes raw;
    if (block.size() != kApfsBlockSize || !copyRecord(block, 0, raw))
        return std::nullopt;
    BtreeNodePhysT n;
    n.block_ = block;
    n.btn_flags_ = loadLE16(raw.btn_flags);
    n.btn_level_ = loadLE16(raw.btn_level);
    n.btn_nkeys_ = loadLE32(raw.btn_nkeys);
    n.btn_table_space_ = Nloc::initWithNlocBlock(raw.btn_table_space);
    n.btn_free_space_ = Nloc::initWithNlocBlock(raw.btn_free_space);
    n.btn_key_free_list_ = Nloc::initWithNlocBlock(raw.btn_key_free_list);
    n.btn_val_free_list_ = Nloc::initWithNlocBlock(raw.btn_val_free_list);
    if (const auto areas = areasOf(n.btn_flags_, n.btn_table_space_))
        n.entryCount_ = std::min(n.btn_nkeys_, areas->slots);
    return n;
}

std::optional<NodeEntry> BtreeNodePhysT::entry(uint32_t i) const {
    if (i >= entryCount_)
        return std::nullopt;
    return NodeEntry::initWithNodeEntryBlock(block_, i, btn_flags_, btn_table_space_, btn_level_);
}

std::vector<NodeEntry> BtreeNodePhysT::getBtn_Data() const {
    std::vector<NodeEntry> entries;
    entries.reserve(entryCount_);
    for (uint32_t i = 0; i < entryCount_; ++i)
        if (auto e = entry(i))
            entries.push_back(std::move(*e));
    return entries;
}

std::optional<NodeEntry> NodeEntry::initWithNodeEntryBlock(std::span<const uint8_t> block, uint32_t iterationNo,
                                                           uint16_t treeFlags, Nloc btn_TableSpace,
                                                           uint16_t btnLevel) {
    if (block.size() != kApfsBlockSize)
        return std::nullopt;
    const auto areas = areasOf(treeFlags, btn_TableSpace);
    if (!areas || iterationNo >= areas->slots)
        return std::nullopt;
    const size_t slot = areas->toc + static_cast<size_t>(iterationNo) * areas->slotSize;
    NodeEntry e;
    if (treeFlags & kBtnodeFixedKvSize) {
        KvoffBytes raw;
        if (!copyRecord(block, slot, raw))
            return std::nullopt;
        e.key_offset = loadLE16(raw.k);
        e.key_length = kFixedKeySize;
        e.data_offset = loadLE16(raw.v);
        e.data_length = btnLevel == 0 ? kFixedLeafValueSize : kFixedIndexValueSize;
    } else {
        KvlocBytes raw;
        if (!copyRecord(block, slot, raw))
            return std::nullopt;
        const Nloc k = Nloc::initWithNlocBlock(raw.k);
        const Nloc v = Nloc::initWithNlocBlock(raw.v);
        e.key_offset = k.off;
        e.key_length = k.len;
        e.data_offset = v.off;
        e.data_length = v.len;
    }

    const size_t keyAt = areas->keys + e.key_offset;
    if (keyAt > areas->valuesEnd || e.key_length > areas->valuesEnd - keyAt)
        return std::nullopt;
    e.key = block.subspan(keyAt, e.key_length);
    if (e.data_offset != kNoValue) {
        // Values are laid out backwards from the end of the value area.
        if (e.data_offset > areas->valuesEnd - areas->keys || e.data_length > e.data_offset)
            return std::nullopt;
        e.value = block.subspan(areas->valuesEnd - e.data_offset, e.data_length);
    }

    const auto header = JKeyT::initWithJKeyTBlock(e.key, 0);
    if (!header)
        return std::nullopt;
    e._m_j_key_t = *header;
    e._m_key = typedKeyOf(header->getObj_type(), e.key, sizeof(JKeyTBytes));
    e._m_val = typedValueOf(btnLevel, header->getObj_type(), e.value);
    return e;
}
