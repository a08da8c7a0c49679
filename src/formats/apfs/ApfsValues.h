#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "formats/apfs/ApfsExtendedFields.h"

// The value of an index-node entry: the child node's object id.
struct PointerValTBytes {
    uint8_t pointer[8];
};
static_assert(sizeof(PointerValTBytes) == 8);

struct PointerValT {
    uint64_t pointer = 0;

    static std::optional<PointerValT> initPointerValTWithBlock(std::span<const uint8_t> value, size_t offset);
    uint64_t getPointerVal() const { return pointer; }
};

// j_phys_ext_val_t: a physical extent of the extent-reference tree.
struct JPhysExtValTBytes {
    uint8_t len_and_kind[8];
    uint8_t owning_obj_id[8];
    uint8_t refcnt[4];
};
static_assert(sizeof(JPhysExtValTBytes) == 20);

struct JPhysExtValT {
    static constexpr uint64_t kLenMask = 0x0FFFFFFFFFFFFFFFull;

    uint64_t len_and_kind = 0;
    uint64_t owning_obj_id = 0;
    int32_t refcnt = 0;

    static std::optional<JPhysExtValT> initJPhysExtValTWithBlock(std::span<const uint8_t> value, size_t offset);
    uint64_t blockCount() const { return len_and_kind & kLenMask; }
    uint8_t kind() const { return static_cast<uint8_t>(len_and_kind >> 60); }
};

// j_inode_val_t, then its extended fields.
struct JInodeValTBytes {
    uint8_t parent_id[8];
    uint8_t private_id[8];
    uint8_t create_time[8];
    uint8_t mod_time[8];
    uint8_t change_time[8];
    uint8_t access_time[8];
    uint8_t internal_flags[8];
    uint8_t nchildren_or_nlink[4];
    uint8_t default_protection_class[4];
    uint8_t write_generation_counter[4];
    uint8_t bsd_flags[4];
    uint8_t owner[4];
    uint8_t group[4];
    uint8_t mode[2];
    uint8_t pad1[2];
    uint8_t pad2[8]; // the uncompressed size on compressed files
};
static_assert(sizeof(JInodeValTBytes) == 92);

// Mode bits of the file type.
inline constexpr uint16_t kModeTypeMask = 0xF000;
inline constexpr uint16_t kModeDirectory = 0x4000;

struct JInodeValT {
    uint64_t parent_id = 0;
    uint64_t private_id = 0; // the id the file's extents are filed under
    uint64_t create_time = 0; // times: nanoseconds since 1970-01-01 UTC
    uint64_t mod_time = 0;
    uint64_t change_time = 0;
    uint64_t access_time = 0;
    uint64_t internal_flags = 0;
    uint32_t nchildren_or_nlink = 0;
    uint32_t default_protection_class = 0;
    uint32_t write_generation_counter = 0;
    uint32_t bsd_flags = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    uint16_t mode = 0;
    uint16_t pad1 = 0;
    uint64_t pad2 = 0;
    XfBlobT xfields; // empty when the value ends with the fixed part

    static std::optional<JInodeValT> initJInodeValTWithBlock(std::span<const uint8_t> value, size_t offset);

    uint64_t getJInodeValT_parent_id() const { return parent_id; }
    uint64_t getJInodeValT_private_id() const { return private_id; }
    uint64_t getJInodeValT_mod_time() const { return mod_time; }
    uint64_t getJInodeValT_change_time() const { return change_time; }
    uint64_t getJInodeValT_access_time() const { return access_time; }
    const XfBlobT& getJInodeValT_xfields() const { return xfields; }
};

// j_xattr_val_t.
struct JXattrValTBytes {
    uint8_t flags[2];
    uint8_t xdata_len[2];
};
static_assert(sizeof(JXattrValTBytes) == 4);

struct JXattrValT {
    // Embedded and owned by the file system: a symbolic link's target, kept as text.
    static constexpr uint16_t kTextFlags = 6;

    uint16_t flags = 0;
    uint16_t xdata_length = 0;      // as stored
    std::vector<uint8_t> xdata;     // the bytes of it inside the value
    std::string text;               // with kTextFlags: xdata up to its first zero byte

    static std::optional<JXattrValT> initJXattrValTWithBlock(std::span<const uint8_t> value, size_t offset);
};

// j_sibling_val_t.
struct JSiblingValTBytes {
    uint8_t parent_id[8];
    uint8_t name_len[2];
};
static_assert(sizeof(JSiblingValTBytes) == 10);

struct JSiblingValT {
    uint64_t parent_id = 0;
    uint16_t name_len = 0;
    std::string name; // up to the first zero byte, cut where the value ends

    static std::optional<JSiblingValT> initJSiblingValTWithBlock(std::span<const uint8_t> value, size_t offset);
};

// j_dstream_id_val_t: the reference count of a data stream.
struct JExtentRefcountValTBytes {
    uint8_t refcnt[4];
};
static_assert(sizeof(JExtentRefcountValTBytes) == 4);

struct JExtentRefcountValT {
    uint32_t count = 0;

    static std::optional<JExtentRefcountValT> initJExtentRefcountValTWithBlock(std::span<const uint8_t> value,
                                                                             size_t offset);
};

// j_file_extent_val_t.
struct JExtentValTBytes {
    uint8_t len_and_flags[8];
    uint8_t phys_block_num[8];
    uint8_t crypto_id[8];
};
static_assert(sizeof(JExtentValTBytes) == 24);

struct JExtentValT {
    // The length in bytes is the low 56 bits; the top 8 carry flags.
    static constexpr uint64_t kLenMask = 0x00FFFFFFFFFFFFFFull;

    uint64_t len = 0; // length and flags as stored
    uint64_t phys_block_num = 0;
    uint64_t flags = 0; // the crypto id

    static std::optional<JExtentValT> initJExtentValTWithBlock(std::span<const uint8_t> value, size_t offset);
    uint64_t getLen() const { return len & kLenMask; }
    uint64_t getPhys_block_num() const { return phys_block_num; }
    uint64_t getFlags() const { return flags; }
};

// j_drec_val_t, then its extended fields.
struct JDrecValTBytes {
    uint8_t file_id[8];
    uint8_t date_added[8];
    uint8_t flags[2];
};
static_assert(sizeof(JDrecValTBytes) == 18);

struct JDrecValT {
    uint64_t file_id = 0;
    uint64_t date_added = 0;
    uint16_t flags = 0; // the low 4 bits: the entry's file type
    XfBlobT xfields;

    static std::optional<JDrecValT> initJDrecValTWithBlock(std::span<const uint8_t> value, size_t offset);
};

// j_sibling_map_val_t.
struct JSiblingMapValTBytes {
    uint8_t file_id[8];
};
static_assert(sizeof(JSiblingMapValTBytes) == 8);

struct JSiblingMapValT {
    uint64_t file_id = 0;

    static std::optional<JSiblingMapValT> initJSiblingMapValTWithBlock(std::span<const uint8_t> value,
                                                                     size_t offset);
};

// The typed value of an entry; monostate for a type not read or a value too short for it.
using ApfsValue = std::variant<std::monostate, PointerValT, JPhysExtValT, JInodeValT, JXattrValT, JSiblingValT,
                               JExtentRefcountValT, JExtentValT, JDrecValT, JSiblingMapValT>;

// An index node's values are child pointers; a leaf's follow the key's record type.
ApfsValue typedValueOf(uint16_t btnLevel, uint8_t recordType, std::span<const uint8_t> value);
