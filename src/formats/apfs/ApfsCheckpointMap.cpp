#include "formats/apfs/ApfsCheckpointMap.h"

#include "common/RecordCopy.h"

std::optional<CheckpointMapPhysT> CheckpointMapPhysT::initWithCheckpointMapPhysTBlock(std::span<const uint8_t> block) {
    CheckpointMapPhysTBytes raw;
    const std::optional<ObjPhys> header = ObjPhys::initWithObjPhysBlockOfType(block, kObjectType);
    if (!header || !copyRecord(block, 0, raw))
        return std::nullopt;
    CheckpointMapPhysT m;
    m.cpm_o = *header;
    m.cpm_flags = loadLE32(raw.cpm_flags);
    const uint32_t count = loadLE32(raw.cpm_count);
    if (count > (block.size() - sizeof(raw)) / sizeof(CheckpointMappingTBytes))
        return std::nullopt;
    m.cpm_map.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        CheckpointMappingTBytes e;
        copyRecord(block, sizeof(raw) + size_t{i} * sizeof(e), e);
        m.cpm_map.push_back({loadLE32(e.cpm_type), loadLE32(e.cpm_size), loadLE64(e.cpm_oid), loadLE64(e.cpm_paddr)});
    }
    return m;
}
