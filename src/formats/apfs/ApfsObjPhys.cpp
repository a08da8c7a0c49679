#include "formats/apfs/ApfsObjPhys.h"

#include "common/RecordCopy.h"

std::optional<ObjPhys> ObjPhys::initWithObjPhysBlock(std::span<const uint8_t> block) {
    ObjPhysBytes raw;
    if (!copyRecord(block, 0, raw))
        return std::nullopt;
    ObjPhys h;
    h.o_cksum = loadLE64(raw.o_cksum);
    h.o_oid = loadLE64(raw.o_oid);
    h.o_xid = loadLE64(raw.o_xid);
    h.o_type = loadLE16(raw.o_type);
    h.o_flags = loadLE16(raw.o_flags);
    h.o_subtype = loadLE32(raw.o_subtype);
    return h;
}

std::optional<ObjPhys> ObjPhys::initWithObjPhysBlockOfType(std::span<const uint8_t> block, uint16_t type) {
    std::optional<ObjPhys> h = initWithObjPhysBlock(block);
    if (!h || h->getObjType() != type)
        return std::nullopt;
    return h;
}

std::optional<uint64_t> ObjPhys::checksumOf(std::span<const uint8_t> object) {
    if (object.size() < sizeof(ObjPhysBytes) || object.size() % 4 != 0)
        return std::nullopt;
    constexpr uint64_t kMod = 0xFFFFFFFF;
    uint64_t sum1 = 0;
    uint64_t sum2 = 0;
    for (size_t i = sizeof(ObjPhysBytes::o_cksum); i < object.size(); i += 4) {
        sum1 = (sum1 + loadLE32(object.data() + i)) % kMod;
        sum2 = (sum2 + sum1) % kMod;
    }
    const uint64_t check1 = kMod - (sum1 + sum2) % kMod;
    const uint64_t check2 = kMod - (sum1 + check1) % kMod;
    return check2 << 32 | check1;
}

bool ObjPhys::checksumMatches(std::span<const uint8_t> object) {
    const std::optional<uint64_t> sum = checksumOf(object);
    return sum && *sum == loadLE64(object.data());
}
