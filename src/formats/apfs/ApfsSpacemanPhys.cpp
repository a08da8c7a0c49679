#include "formats/apfs/ApfsSpacemanPhys.h"

#include "common/RecordCopy.h"

namespace {

SpacemanDeviceT deviceOf(const SpacemanDeviceTBytes& raw) {
    SpacemanDeviceT d;
    d.sm_block_count = loadLE64(raw.sm_block_count);
    d.sm_chunk_count = loadLE64(raw.sm_chunk_count);
    d.sm_cib_count = loadLE32(raw.sm_cib_count);
    d.sm_cab_count = loadLE32(raw.sm_cab_count);
    d.sm_free_count = loadLE64(raw.sm_free_count);
    d.sm_addr_offset = loadLE32(raw.sm_addr_offset);
    return d;
}

} // namespace

std::optional<SpacemanPhysT> SpacemanPhysT::initWithSpacemanPhysTBlock(std::span<const uint8_t> object) {
    SpacemanPhysTBytes raw;
    const std::optional<ObjPhys> header = ObjPhys::initWithObjPhysBlockOfType(object, kObjectType);
    if (!header || !copyRecord(object, 0, raw))
        return std::nullopt;
    SpacemanPhysT s;
    s.sm_o = *header;
    s.sm_block_size = loadLE32(raw.sm_block_size);
    s.sm_blocks_per_chunk = loadLE32(raw.sm_blocks_per_chunk);
    s.sm_chunks_per_cib = loadLE32(raw.sm_chunks_per_cib);
    s.sm_cibs_per_cab = loadLE32(raw.sm_cibs_per_cab);
    for (size_t d = 0; d < s.sm_dev.size(); ++d)
        s.sm_dev[d] = deviceOf(raw.sm_dev[d]);
    for (size_t q = 0; q < s.sfq_tree_oid.size(); ++q) {
        s.sfq_count[q] = loadLE64(raw.sm_fq[q].sfq_count);
        s.sfq_tree_oid[q] = loadLE64(raw.sm_fq[q].sfq_tree_oid);
    }
    const SpacemanDeviceT& main = s.sm_dev[kMainDevice];
    const uint64_t count = main.sm_cab_count != 0 ? main.sm_cab_count : main.sm_cib_count;
    if (!fits(object, main.sm_addr_offset, count * 8))
        return std::nullopt;
    s.mainAddresses.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        s.mainAddresses.push_back(loadLE64(object.data() + main.sm_addr_offset + i * 8));
    return s;
}
