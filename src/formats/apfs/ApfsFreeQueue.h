#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/apfs/ApfsObjPhys.h"

// spaceman_free_queue_key_t and the node of a free-queue tree that holds it: blocks freed by
// recent transactions, which the allocation bitmaps still mark in use until the queue is
// drained. Keys and values have fixed sizes: a key is (transaction, first block), a leaf's
// value the block count (absent for a single block), an index node's value a child's id.
struct SpacemanFreeQueueKeyTBytes {
    uint8_t sfqk_xid[8];
    uint8_t sfqk_paddr[8];
};
static_assert(sizeof(SpacemanFreeQueueKeyTBytes) == 16);

struct SpacemanFreeQueueEntryT {
    XidT sfqk_xid = 0;
    uint64_t sfqk_paddr = 0;
    uint64_t value = 0; // leaf: block count; index node: the child node's ephemeral id
};

struct SpacemanFreeQueueNodeT {
    uint16_t btn_level = 0;
    std::vector<SpacemanFreeQueueEntryT> entries;

    // Nothing unless the block is a B-tree node of fixed-size entries; entries whose key or
    // value reaches outside their area of the block are left out.
    static std::optional<SpacemanFreeQueueNodeT> initWithFreeQueueNodeBlock(std::span<const uint8_t> block);
};
