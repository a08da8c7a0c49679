#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/apfs/ApfsObjPhys.h"

// checkpoint_mapping_t: where one ephemeral object of a checkpoint lies.
struct CheckpointMappingTBytes {
    uint8_t cpm_type[4];
    uint8_t cpm_subtype[4];
    uint8_t cpm_size[4];
    uint8_t cpm_pad[4];
    uint8_t cpm_fs_oid[8];
    uint8_t cpm_oid[8];
    uint8_t cpm_paddr[8];
};
static_assert(sizeof(CheckpointMappingTBytes) == 40);

struct CheckpointMappingT {
    uint32_t cpm_type = 0; // object type and storage kind, as in an object header's type field
    uint32_t cpm_size = 0; // bytes
    OidT cpm_oid = 0;
    uint64_t cpm_paddr = 0;
};

// checkpoint_map_phys_t: one block of a checkpoint's mappings.
struct CheckpointMapPhysTBytes {
    ObjPhysBytes cpm_o;
    uint8_t cpm_flags[4];
    uint8_t cpm_count[4];
};
static_assert(sizeof(CheckpointMapPhysTBytes) == 40);

struct CheckpointMapPhysT {
    static constexpr uint16_t kObjectType = 0x0c;

    ObjPhys cpm_o;
    uint32_t cpm_flags = 0;
    std::vector<CheckpointMappingT> cpm_map;

    // Nothing unless the block is an object of the checkpoint-map type whose cpm_count
    // mappings all lie inside it.
    static std::optional<CheckpointMapPhysT> initWithCheckpointMapPhysTBlock(std::span<const uint8_t> block);
};
