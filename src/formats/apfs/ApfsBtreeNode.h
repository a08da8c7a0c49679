#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/apfs/ApfsKeys.h"
#include "formats/apfs/ApfsObjPhys.h"
#include "formats/apfs/ApfsValues.h"

// btn_flags bits.
inline constexpr uint16_t kBtnodeRoot = 0x1;
inline constexpr uint16_t kBtnodeLeaf = 0x2;
inline constexpr uint16_t kBtnodeFixedKvSize = 0x4;
// The tree information that closes a root node.
inline constexpr size_t kBtreeInfoSize = 40;

// nloc_t.
struct NlocBytes {
    uint8_t off[2];
    uint8_t len[2];
};
static_assert(sizeof(NlocBytes) == 4);

struct Nloc {
    uint16_t off = 0;
    uint16_t len = 0;

    static Nloc initWithNlocBlock(const NlocBytes& raw);
    uint16_t getOffset() const { return off; }
    uint16_t getLength() const { return len; }
};

// btree_node_phys_t: the node header after the object header.
struct BtreeNodePhysTBytes {
    ObjPhysBytes btn_o;
    uint8_t btn_flags[2];
    uint8_t btn_level[2];
    uint8_t btn_nkeys[4];
    NlocBytes btn_table_space;
    NlocBytes btn_free_space;
    NlocBytes btn_key_free_list;
    NlocBytes btn_val_free_list;
};
static_assert(sizeof(BtreeNodePhysTBytes) == 56);

// kvloc_t and kvoff_t: the table-of-contents slots of variable- and fixed-size entries.
struct KvlocBytes {
    NlocBytes k;
    NlocBytes v;
};
static_assert(sizeof(KvlocBytes) == 8);
struct KvoffBytes {
    uint8_t k[2];
    uint8_t v[2];
};
static_assert(sizeof(KvoffBytes) == 4);

// One table-of-contents slot of a node with its key and value. The key and value spans lie
// inside the node's block (and point into it: the block must outlive the entry).
struct NodeEntry {
    uint16_t key_offset = 0;
    uint16_t key_length = 0;
    uint16_t data_offset = 0;
    uint16_t data_length = 0;
    std::span<const uint8_t> key;
    std::span<const uint8_t> value;
    JKeyT _m_j_key_t;
    ApfsKey _m_key;
    ApfsValue _m_val;

    // Slot iterationNo of the node in block. Nothing when the slot, its key or its value
    // reaches outside the block or the areas the node header gives them.
    static std::optional<NodeEntry> initWithNodeEntryBlock(std::span<const uint8_t> block, uint32_t iterationNo,
                                                           uint16_t treeFlags, Nloc btn_TableSpace,
                                                           uint16_t btnLevel);

    const JKeyT& getJ_Key_t() const { return _m_j_key_t; }
    const ApfsKey& getObjectKey() const { return _m_key; }
    const ApfsValue& getObjectValue() const { return _m_val; }
};

// A bounds-checked view of one B-tree node block. Only slots that the table of contents can
// hold are counted, so a huge btn_nkeys reads nothing outside the block.
class BtreeNodePhysT {
public:
    // Nothing unless the block is exactly kApfsBlockSize bytes.
    static std::optional<BtreeNodePhysT> initWithBtreeNodePhysTBlock(std::span<const uint8_t> block);

    uint16_t getBtn_flags() const { return btn_flags_; }
    uint16_t getBtn_level() const { return btn_level_; }
    uint32_t getBtn_Keys() const { return btn_nkeys_; } // as stored
    Nloc getBtn_table_space() const { return btn_table_space_; }
    Nloc getBtn_free_space() const { return btn_free_space_; }
    Nloc getBtn_key_free_list() const { return btn_key_free_list_; }
    Nloc getBtn_val_free_list() const { return btn_val_free_list_; }

    bool isLeaf() const { return btn_level_ == 0; }
    // The slots to read: btn_nkeys, at most what the table of contents holds.
    uint32_t entryCount() const { return entryCount_; }
    std::optional<NodeEntry> entry(uint32_t i) const;
    // The readable entries in slot order; slots that reach outside the block are left out.
    std::vector<NodeEntry> getBtn_Data() const;

private:
    std::span<const uint8_t> block_;
    uint16_t btn_flags_ = 0;
    uint16_t btn_level_ = 0;
    uint32_t btn_nkeys_ = 0;
    Nloc btn_table_space_;
    Nloc btn_free_space_;
    Nloc btn_key_free_list_;
    Nloc btn_val_free_list_;
    uint32_t entryCount_ = 0;
};
