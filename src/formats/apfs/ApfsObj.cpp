#include "formats/apfs/ApfsObj.h"

std::optional<Obj> Obj::initWithObjBlock(std::span<const uint8_t> block) {
    if (block.size() != kApfsBlockSize)
        return std::nullopt;
    Obj o;
    o.hdr = *ObjPhys::initWithObjPhysBlock(block);
    const uint16_t type = o.hdr.getObjType();
    const uint16_t storage = o.hdr.getFlags();
    const bool node = type == kObjectTypeBtree || type == kObjectTypeBtreeNode;
    const bool plainStorage = storage == kObjVirtual || storage == kObjEphemeral || storage == kObjPhysical ||
                              storage == kObjNoheader || storage == kObjEncrypted;
    if (node && plainStorage)
        o.body = BtreeNodePhysT::initWithBtreeNodePhysTBlock(block);
    return o;
}
