#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

// Record types of a file-system tree: the upper 4 bits of a key's id-and-type field.
inline constexpr uint8_t kApfsTypePhysExtent = 2;
inline constexpr uint8_t kApfsTypeInode = 3;
inline constexpr uint8_t kApfsTypeXattr = 4;
inline constexpr uint8_t kApfsTypeSiblingLink = 5;
inline constexpr uint8_t kApfsTypeDstreamId = 6;
inline constexpr uint8_t kApfsTypeFileExtent = 8;
inline constexpr uint8_t kApfsTypeDirRec = 9;
inline constexpr uint8_t kApfsTypeSiblingMap = 12;

// j_key_t: the header of every file-system record key.
struct JKeyTBytes {
    uint8_t obj_id_and_type[8];
};
static_assert(sizeof(JKeyTBytes) == 8);

struct JKeyT {
    static constexpr uint64_t kObjIdMask = 0x0FFFFFFFFFFFFFFFull;
    static constexpr int kTypeShift = 60;

    uint64_t obj_id_and_type = 0;

    // Nothing when the header does not lie inside the key.
    static std::optional<JKeyT> initWithJKeyTBlock(std::span<const uint8_t> key, size_t offset);

    uint8_t getObj_type() const { return static_cast<uint8_t>(obj_id_and_type >> kTypeShift); }
    uint64_t getObj_id() const { return obj_id_and_type & kObjIdMask; }
};

// Keys with nothing after the header (inode, data-stream id, physical extent, sibling map).
struct JEmptyKeyT {};

// j_file_extent_key_t after the header: the extent's logical offset in the file.
struct JExtentKeyTBytes {
    uint8_t logical_addr[8];
};
static_assert(sizeof(JExtentKeyTBytes) == 8);

struct JExtentKeyT {
    uint64_t offset = 0;

    static std::optional<JExtentKeyT> initJExtentKeyTWithBlock(std::span<const uint8_t> key, size_t offset);
    uint64_t getJExtentKeyTOffset() const { return offset; }
};

// j_drec_hashed_key_t after the header: a directory entry's name.
struct JDrecKeyTBytes {
    uint8_t name_len_and_hash[4];
};
static_assert(sizeof(JDrecKeyTBytes) == 4);

struct JDrecKeyT {
    static constexpr uint32_t kNameLenMask = 0x3FF;
    static constexpr int kHashShift = 10;

    uint32_t name_len = 0; // as stored, counting the closing zero
    uint32_t hash = 0;
    std::string name;      // up to the first zero byte, cut where the key ends

    static std::optional<JDrecKeyT> initJDrecKeyWithBlock(std::span<const uint8_t> key, size_t offset);
};

// j_xattr_key_t after the header: an extended attribute's name.
struct JXattrKeyTBytes {
    uint8_t name_len[2];
};
static_assert(sizeof(JXattrKeyTBytes) == 2);

struct JXattrKeyT {
    uint16_t name_len = 0;
    std::string name; // up to the first zero byte, cut where the key ends

    static std::optional<JXattrKeyT> initJXattrKeyWithBlock(std::span<const uint8_t> key, size_t offset);
};

// j_sibling_key_t after the header.
struct JSiblingKeyTBytes {
    uint8_t sibling_id[8];
};
static_assert(sizeof(JSiblingKeyTBytes) == 8);

struct JSiblingKeyT {
    uint64_t sibling_id = 0;

    static std::optional<JSiblingKeyT> initJSiblingKeyWithBlock(std::span<const uint8_t> key, size_t offset);
};

// The typed part of a key; monostate for a type not read or a key too short for its type.
using ApfsKey = std::variant<std::monostate, JEmptyKeyT, JXattrKeyT, JSiblingKeyT, JExtentKeyT, JDrecKeyT>;

// The typed key that follows the header at offset, by record type.
ApfsKey typedKeyOf(uint8_t recordType, std::span<const uint8_t> key, size_t offset);
