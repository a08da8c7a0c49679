#include "formats/apfs/ApfsOmap.h"

#include <vector>

#include "common/RecordCopy.h"
#include "formats/apfs/ApfsBtreeNode.h"

namespace {

// Trees of real maps are a few levels deep; a deeper claim is damage.
constexpr uint16_t kMaxLevels = 16;

bool physical(const ObjPhys& h) {
    return (h.getFlags() & 0xC000) == kObjPhysical;
}

bool lessOrEqual(const OmapKeyT& k, OidT oid, XidT xid) {
    return k.ok_oid < oid || (k.ok_oid == oid && k.ok_xid <= xid);
}

bool less(const OmapKeyT& a, const OmapKeyT& b) {
    return a.ok_oid < b.ok_oid || (a.ok_oid == b.ok_oid && a.ok_xid < b.ok_xid);
}

} // namespace

std::optional<OmapPhysT> OmapPhysT::initWithOmapPhysTBlock(std::span<const uint8_t> block) {
    OmapPhysTBytes raw;
    const std::optional<ObjPhys> header = ObjPhys::initWithObjPhysBlockOfType(block, kObjectTypeOmap);
    if (!header || !physical(*header) || !copyRecord(block, 0, raw))
        return std::nullopt;
    OmapPhysT m;
    m.om_o = *header;
    m.om_tree_type = loadLE32(raw.om_tree_type);
    m.om_tree_oid = loadLE64(raw.om_tree_oid);
    return m;
}

std::optional<OmapKeyT> OmapKeyT::initWithOmapKeyTBlock(std::span<const uint8_t> key) {
    OmapKeyTBytes raw;
    if (!copyRecord(key, 0, raw))
        return std::nullopt;
    return OmapKeyT{loadLE64(raw.ok_oid), loadLE64(raw.ok_xid)};
}

std::optional<OmapValT> OmapValT::initWithOmapValTBlock(std::span<const uint8_t> value) {
    OmapValTBytes raw;
    if (!copyRecord(value, 0, raw))
        return std::nullopt;
    return OmapValT{loadLE32(raw.ov_flags), loadLE32(raw.ov_size), loadLE64(raw.ov_paddr)};
}

std::optional<OmapValT> omapLookup(const OmapPhysT& map, OidT oid, XidT maxXid, uint64_t blockCount,
                                   const ApfsBlockReader& read) {
    std::vector<uint8_t> block(kApfsBlockSize);
    uint64_t address = map.om_tree_oid;
    std::optional<uint16_t> expectedLevel;
    // Each level is one below the last, so the walk ends within kMaxLevels reads.
    for (;;) {
        if (address == 0 || address >= blockCount || !read(address, block) || !ObjPhys::checksumMatches(block))
            return std::nullopt;
        const auto header = ObjPhys::initWithObjPhysBlock(block);
        // The root is the tree object, every node below it a node object; each is physical,
        // so its id is its own address.
        const uint16_t type = expectedLevel ? kObjectTypeBtreeNode : kObjectTypeBtree;
        if (header->o_oid != address || !physical(*header) || header->getSubType() != kObjectTypeOmap ||
            header->getObjType() != type)
            return std::nullopt;
        const auto node = BtreeNodePhysT::initWithBtreeNodePhysTBlock(block);
        if (!node || !(node->getBtn_flags() & kBtnodeFixedKvSize) || node->getBtn_level() >= kMaxLevels ||
            (expectedLevel && node->getBtn_level() != *expectedLevel))
            return std::nullopt;
        // The greatest key at or before (oid, maxXid), whatever order the slots are in.
        std::optional<OmapKeyT> best;
        std::span<const uint8_t> bestValue;
        for (uint32_t i = 0; i < node->entryCount(); ++i) {
            const auto e = node->entry(i);
            const auto key = e ? OmapKeyT::initWithOmapKeyTBlock(e->key) : std::nullopt;
            if (key && lessOrEqual(*key, oid, maxXid) && (!best || less(*best, *key))) {
                best = key;
                bestValue = e->value;
            }
        }
        if (!best)
            return std::nullopt;
        if (node->isLeaf()) {
            const auto value = OmapValT::initWithOmapValTBlock(bestValue);
            if (best->ok_oid != oid || !value || (value->ov_flags & OmapValT::kDeleted))
                return std::nullopt;
            return value;
        }
        if (bestValue.size() < sizeof(uint64_t))
            return std::nullopt;
        address = loadLE64(bestValue.data());
        expectedLevel = static_cast<uint16_t>(node->getBtn_level() - 1);
    }
}
