#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/apfs/ApfsObjPhys.h"

// spaceman_device_t: how one device's allocation bitmaps are reached.
struct SpacemanDeviceTBytes {
    uint8_t sm_block_count[8];
    uint8_t sm_chunk_count[8];
    uint8_t sm_cib_count[4];
    uint8_t sm_cab_count[4];
    uint8_t sm_free_count[8];
    uint8_t sm_addr_offset[4];
    uint8_t sm_reserved[4];
    uint8_t sm_reserved2[8];
};
static_assert(sizeof(SpacemanDeviceTBytes) == 48);

struct SpacemanDeviceT {
    uint64_t sm_block_count = 0;
    uint64_t sm_chunk_count = 0;
    uint32_t sm_cib_count = 0;
    uint32_t sm_cab_count = 0;
    uint64_t sm_free_count = 0;
    uint32_t sm_addr_offset = 0; // byte offset, in the space manager object, of its address array
};

// spaceman_free_queue_t.
struct SpacemanFreeQueueTBytes {
    uint8_t sfq_count[8];
    uint8_t sfq_tree_oid[8];
    uint8_t sfq_oldest_xid[8];
    uint8_t sfq_tree_node_limit[2];
    uint8_t sfq_pad16[2];
    uint8_t sfq_pad32[4];
    uint8_t sfq_reserved[8];
};
static_assert(sizeof(SpacemanFreeQueueTBytes) == 40);

// spaceman_phys_t up to its free queues.
struct SpacemanPhysTBytes {
    ObjPhysBytes sm_o;
    uint8_t sm_block_size[4];
    uint8_t sm_blocks_per_chunk[4];
    uint8_t sm_chunks_per_cib[4];
    uint8_t sm_cibs_per_cab[4];
    SpacemanDeviceTBytes sm_dev[2];
    uint8_t sm_flags[4];
    uint8_t sm_ip_bm_tx_multiplier[4];
    uint8_t sm_ip_block_count[8];
    uint8_t sm_ip_bm_size_in_blocks[4];
    uint8_t sm_ip_bm_block_count[4];
    uint8_t sm_ip_bm_base[8];
    uint8_t sm_ip_base[8];
    uint8_t sm_fs_reserve_block_count[8];
    uint8_t sm_fs_reserve_alloc_count[8];
    SpacemanFreeQueueTBytes sm_fq[3];
};
static_assert(sizeof(SpacemanPhysTBytes) == 320);

// The space manager of a container, in host order.
struct SpacemanPhysT {
    static constexpr uint16_t kObjectType = 0x05;
    static constexpr size_t kMainDevice = 0; // SD_MAIN; the second device only serves Fusion drives
    static constexpr size_t kMainFreeQueue = 1; // SFQ_MAIN: blocks of the main device freed lately

    ObjPhys sm_o;
    uint32_t sm_block_size = 0;
    uint32_t sm_blocks_per_chunk = 0;
    uint32_t sm_chunks_per_cib = 0;
    uint32_t sm_cibs_per_cab = 0;
    std::array<SpacemanDeviceT, 2> sm_dev{};
    std::array<uint64_t, 3> sfq_count{};
    std::array<OidT, 3> sfq_tree_oid{}; // ephemeral trees of (transaction, block) keys
    // The main device's address array: chunk-info address blocks when it has any, else the
    // chunk-info blocks themselves.
    std::vector<uint64_t> mainAddresses;

    // Nothing unless the object (all its blocks) is of the space-manager type and the main
    // device's address array lies wholly inside it.
    static std::optional<SpacemanPhysT> initWithSpacemanPhysTBlock(std::span<const uint8_t> object);
};
