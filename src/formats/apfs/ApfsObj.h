#pragma once

#include <optional>
#include <span>

#include "formats/apfs/ApfsBtreeNode.h"
#include "formats/apfs/ApfsObjPhys.h"

// One whole object block: its header and, for a B-tree or B-tree node object of one plain
// storage kind, its node.
struct Obj {
    ObjPhys hdr;
    std::optional<BtreeNodePhysT> body;

    // Nothing unless the block is exactly kApfsBlockSize bytes. The body views the block,
    // which must outlive the object.
    static std::optional<Obj> initWithObjBlock(std::span<const uint8_t> block);

    const ObjPhys& getHdr() const { return hdr; }
    const std::optional<BtreeNodePhysT>& getBody() const { return body; }
};
