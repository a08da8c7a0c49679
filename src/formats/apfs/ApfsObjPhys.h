#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// APFS objects are read one 4096-byte block at a time, whatever the container's block size
// claims: the recovery only reads containers of 4 KiB blocks, the size every tool writes.
inline constexpr size_t kApfsBlockSize = 4096;

using OidT = uint64_t; // an object identifier: a virtual id, or a block address for a physical object
using XidT = uint64_t; // the transaction that wrote an object

// Object types: the low 16 bits of the type field.
inline constexpr uint16_t kObjectTypeBtree = 0x02;
inline constexpr uint16_t kObjectTypeBtreeNode = 0x03;
inline constexpr uint16_t kObjectTypeOmap = 0x0b;
inline constexpr uint16_t kObjectTypeFs = 0x0d;
inline constexpr uint16_t kObjectTypeFsTree = 0x0e;

// Storage kinds: the upper 16 bits of the type field.
inline constexpr uint16_t kObjVirtual = 0x0000;
inline constexpr uint16_t kObjEphemeral = 0x8000;
inline constexpr uint16_t kObjPhysical = 0x4000;
inline constexpr uint16_t kObjNoheader = 0x2000;
inline constexpr uint16_t kObjEncrypted = 0x1000;

// obj_phys_t as it lies on disk (little-endian).
struct ObjPhysBytes {
    uint8_t o_cksum[8];
    uint8_t o_oid[8];
    uint8_t o_xid[8];
    uint8_t o_type[2];
    uint8_t o_flags[2];
    uint8_t o_subtype[4];
};
static_assert(sizeof(ObjPhysBytes) == 32);

// The header every object begins with, in host order.
struct ObjPhys {
    uint64_t o_cksum = 0;
    OidT o_oid = 0;
    XidT o_xid = 0;
    uint16_t o_type = 0;    // the object type
    uint16_t o_flags = 0;   // the storage kind
    uint32_t o_subtype = 0; // for a B-tree: the type of tree

    // Nothing when the block is shorter than the header.
    static std::optional<ObjPhys> initWithObjPhysBlock(std::span<const uint8_t> block);
    // The header of an object of the given type (low 16 bits of the type field); nothing for
    // another type or a block shorter than the header.
    static std::optional<ObjPhys> initWithObjPhysBlockOfType(std::span<const uint8_t> block, uint16_t type);

    uint16_t getObjType() const { return o_type; }
    uint16_t getFlags() const { return o_flags; }
    uint16_t getSubType() const { return static_cast<uint16_t>(o_subtype); }

    // The Fletcher-64 checksum of a whole object (one or more blocks) after its checksum field;
    // nothing when it is shorter than the header or not whole 32-bit words.
    static std::optional<uint64_t> checksumOf(std::span<const uint8_t> object);
    static bool checksumMatches(std::span<const uint8_t> object);
};
