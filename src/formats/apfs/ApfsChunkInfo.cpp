#include "formats/apfs/ApfsChunkInfo.h"

#include "common/RecordCopy.h"

std::optional<ChunkInfoBlockT> ChunkInfoBlockT::initWithChunkInfoBlockTBlock(std::span<const uint8_t> block) {
    ChunkInfoBlockTBytes raw;
    const std::optional<ObjPhys> header = ObjPhys::initWithObjPhysBlockOfType(block, kObjectType);
    if (!header || !copyRecord(block, 0, raw))
        return std::nullopt;
    ChunkInfoBlockT c;
    c.cib_o = *header;
    c.cib_index = loadLE32(raw.cib_index);
    const uint32_t count = loadLE32(raw.cib_chunk_info_count) & kCountMask;
    if (count > (block.size() - sizeof(raw)) / sizeof(ChunkInfoTBytes))
        return std::nullopt;
    c.cib_chunk_info.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ChunkInfoTBytes e;
        copyRecord(block, sizeof(raw) + size_t{i} * sizeof(e), e);
        c.cib_chunk_info.push_back({loadLE64(e.ci_addr), loadLE32(e.ci_block_count), loadLE32(e.ci_free_count),
                                    loadLE64(e.ci_bitmap_addr)});
    }
    return c;
}

std::optional<CibAddrBlockT> CibAddrBlockT::initWithCibAddrBlockTBlock(std::span<const uint8_t> block) {
    CibAddrBlockTBytes raw;
    const std::optional<ObjPhys> header = ObjPhys::initWithObjPhysBlockOfType(block, kObjectType);
    if (!header || !copyRecord(block, 0, raw))
        return std::nullopt;
    CibAddrBlockT c;
    c.cab_o = *header;
    c.cab_index = loadLE32(raw.cab_index);
    const uint32_t count = loadLE32(raw.cab_cib_count);
    if (count > (block.size() - sizeof(raw)) / 8)
        return std::nullopt;
    c.cab_cib_addr.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        c.cab_cib_addr.push_back(loadLE64(block.data() + sizeof(raw) + size_t{i} * 8));
    return c;
}
