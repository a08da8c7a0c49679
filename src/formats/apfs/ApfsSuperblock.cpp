/*
 * Turns one block into a volume superblock in host order. The record is copied out and its magic
 * tested, then the object type; the few fields the struct keeps are decoded after both tests pass.
 */
#include "formats/apfs/ApfsSuperblock.h"

#include <algorithm>
#include <iterator>

#include "common/RecordCopy.h"

std::optional<ApfsSuperblockT> ApfsSuperblockT::initWithApfsSuperblockBlock(std::span<const uint8_t> block) {
    ApfsSuperblockTBytes raw;
    if (!copyRecord(block, 0, raw) || loadLE32(raw.apfs_magic) != kMagic)
        return std::nullopt;
    ApfsSuperblockT s;
    s.apfs_o = *ObjPhys::initWithObjPhysBlock(block);
    if (s.apfs_o.getObjType() != kObjectTypeFs)
        return std::nullopt;
    s.apfs_fs_index = loadLE32(raw.apfs_fs_index);
    s.apfs_omap_oid = loadLE64(raw.apfs_omap_oid);
    s.apfs_root_tree_oid = loadLE64(raw.apfs_root_tree_oid);
    std::copy(std::begin(raw.apfs_vol_uuid), std::end(raw.apfs_vol_uuid), s.apfs_vol_uuid.begin());
    // Without a zero byte in the field, find gives its end and all 256 bytes become the name.
    const auto nameEnd = std::find(std::begin(raw.apfs_volname), std::end(raw.apfs_volname), uint8_t{0});
    s.apfs_volname.assign(std::begin(raw.apfs_volname), nameEnd);
    return s;
}
