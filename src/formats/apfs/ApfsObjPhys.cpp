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
