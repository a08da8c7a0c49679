#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/apfs/ApfsObjPhys.h"

// apfs_superblock_t up to the volume name: what tells the volumes of a container apart.
struct ApfsSuperblockTBytes {
    ObjPhysBytes apfs_o;
    uint8_t apfs_magic[4];
    uint8_t apfs_fs_index[4];
    uint8_t apfs_features[8];
    uint8_t apfs_readonly_compatible_features[8];
    uint8_t apfs_incompatible_features[8];
    uint8_t apfs_unmount_time[8];
    uint8_t apfs_fs_reserve_block_count[8];
    uint8_t apfs_fs_quota_block_count[8];
    uint8_t apfs_fs_alloc_count[8];
    uint8_t apfs_meta_crypto[20];
    uint8_t apfs_root_tree_type[4];
    uint8_t apfs_extentref_tree_type[4];
    uint8_t apfs_snap_meta_tree_type[4];
    uint8_t apfs_omap_oid[8];
    uint8_t apfs_root_tree_oid[8];
    uint8_t apfs_extentref_tree_oid[8];
    uint8_t apfs_snap_meta_tree_oid[8];
    uint8_t apfs_revert_to_xid[8];
    uint8_t apfs_revert_to_sblock_oid[8];
    uint8_t apfs_next_obj_id[8];
    uint8_t apfs_num_files[8];
    uint8_t apfs_num_directories[8];
    uint8_t apfs_num_symlinks[8];
    uint8_t apfs_num_other_fsobjects[8];
    uint8_t apfs_num_snapshots[8];
    uint8_t apfs_total_blocks_alloced[8];
    uint8_t apfs_total_blocks_freed[8];
    uint8_t apfs_vol_uuid[16];
    uint8_t apfs_last_mod_time[8];
    uint8_t apfs_fs_flags[8];
    uint8_t apfs_formatted_by[48];
    uint8_t apfs_modified_by[8][48];
    uint8_t apfs_volname[256];
};
static_assert(sizeof(ApfsSuperblockTBytes) == 960);

// A volume superblock ("APSB"), one copy of it.
struct ApfsSuperblockT {
    static constexpr uint32_t kMagic = 0x42535041; // "APSB"

    ObjPhys apfs_o;
    uint32_t apfs_fs_index = 0;
    OidT apfs_omap_oid = 0;
    OidT apfs_root_tree_oid = 0; // the virtual id of the file-system tree's root node
    std::array<uint8_t, 16> apfs_vol_uuid{};
    std::string apfs_volname; // up to the first zero byte (UTF-8 as stored)

    // Nothing when the block is not an object of the volume-superblock type with its magic.
    static std::optional<ApfsSuperblockT> initWithApfsSuperblockBlock(std::span<const uint8_t> block);
};
