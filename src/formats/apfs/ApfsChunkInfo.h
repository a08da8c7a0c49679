#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/apfs/ApfsObjPhys.h"

// The space manager's chunk records: chunk_info_t, the chunk-info block that holds them and
// the chunk-info address block that lists chunk-info blocks on large containers.

struct ChunkInfoTBytes {
    uint8_t ci_xid[8];
    uint8_t ci_addr[8];
    uint8_t ci_block_count[4];
    uint8_t ci_free_count[4];
    uint8_t ci_bitmap_addr[8];
};
static_assert(sizeof(ChunkInfoTBytes) == 32);

// One chunk: ci_block_count blocks from ci_addr, one bit each in the bitmap block at
// ci_bitmap_addr (set: in use, least significant bit first); no bitmap block: all free.
struct ChunkInfoT {
    uint64_t ci_addr = 0;
    uint32_t ci_block_count = 0;
    uint32_t ci_free_count = 0;
    uint64_t ci_bitmap_addr = 0;
};

struct ChunkInfoBlockTBytes {
    ObjPhysBytes cib_o;
    uint8_t cib_index[4];
    uint8_t cib_chunk_info_count[4];
};
static_assert(sizeof(ChunkInfoBlockTBytes) == 40);

struct ChunkInfoBlockT {
    static constexpr uint16_t kObjectType = 0x07;
    static constexpr uint32_t kCountMask = 0x000FFFFF;

    ObjPhys cib_o;
    uint32_t cib_index = 0;
    std::vector<ChunkInfoT> cib_chunk_info;

    // Nothing unless the block is an object of the chunk-info type whose chunks all lie inside it.
    static std::optional<ChunkInfoBlockT> initWithChunkInfoBlockTBlock(std::span<const uint8_t> block);
};

struct CibAddrBlockTBytes {
    ObjPhysBytes cab_o;
    uint8_t cab_index[4];
    uint8_t cab_cib_count[4];
};
static_assert(sizeof(CibAddrBlockTBytes) == 40);

struct CibAddrBlockT {
    static constexpr uint16_t kObjectType = 0x06;

    ObjPhys cab_o;
    uint32_t cab_index = 0;
    std::vector<uint64_t> cab_cib_addr;

    // Nothing unless the block is an object of the chunk-info-address type whose addresses all
    // lie inside it.
    static std::optional<CibAddrBlockT> initWithCibAddrBlockTBlock(std::span<const uint8_t> block);
};
