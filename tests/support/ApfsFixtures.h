#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/LittleEndian.h"

// APFS blocks laid out byte by byte in a test: file-system tree nodes with their records,
// volume superblocks, and containers of such blocks.
namespace apfsfixture {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 4096;

struct Record {
    uint64_t idAndType = 0;
    Bytes keyBody; // after the 8-byte key header
    Bytes value;
};

inline uint64_t idAndType(uint8_t type, uint64_t id) {
    return static_cast<uint64_t>(type) << 60 | id;
}

// An inode record with a name field and, when size is given, a data-stream field.
inline Record inode(uint64_t id, uint64_t parent, const std::string& name, std::optional<uint64_t> size,
                    uint16_t mode, uint64_t privateId = 0, uint64_t createTime = 0) {
    Record r;
    r.idAndType = idAndType(3, id);
    Bytes v(92, 0);
    putLE64(&v[0], parent);
    putLE64(&v[8], privateId ? privateId : id);
    putLE64(&v[16], createTime);
    putLE16(&v[80], mode);
    const uint16_t fields = size ? 2 : 1;
    const size_t nameSize = name.size() + 1;
    v.resize(92 + 4 + 4 * fields, 0);
    putLE16(&v[92], fields);
    v[96] = 4; // name
    putLE16(&v[98], static_cast<uint16_t>(nameSize));
    if (size) {
        v[100] = 8; // data stream
        putLE16(&v[102], 40);
    }
    const size_t data = v.size();
    v.resize(data + ((nameSize + 7) & ~size_t{7}) + (size ? 40 : 0), 0);
    std::copy(name.begin(), name.end(), v.begin() + static_cast<std::ptrdiff_t>(data));
    if (size)
        putLE64(&v[data + ((nameSize + 7) & ~size_t{7})], *size);
    putLE16(&v[94], static_cast<uint16_t>(v.size() - data));
    r.value = v;
    return r;
}

inline Record folder(uint64_t id, uint64_t parent, const std::string& name) {
    return inode(id, parent, name, std::nullopt, 0040755);
}
inline Record file(uint64_t id, uint64_t parent, const std::string& name, uint64_t size) {
    return inode(id, parent, name, size, 0100644);
}

inline Record extent(uint64_t privateId, uint64_t offset, uint64_t length, uint64_t block) {
    Record r;
    r.idAndType = idAndType(8, privateId);
    r.keyBody.assign(8, 0);
    putLE64(r.keyBody.data(), offset);
    r.value.assign(24, 0);
    putLE64(&r.value[0], length);
    putLE64(&r.value[8], block);
    return r;
}

// An index entry: the first key of the child, and the child's object id.
inline Record pointer(uint64_t firstKey, uint64_t child) {
    Record r;
    r.idAndType = firstKey;
    r.value.assign(8, 0);
    putLE64(r.value.data(), child);
    return r;
}

// A virtual B-tree node of a file-system tree holding the records in order (variable-size
// entries; a root's values end 40 bytes before the block's end).
inline Bytes fsNode(uint64_t oid, uint64_t xid, uint16_t btnFlags, uint16_t level, const std::vector<Record>& records,
                    uint16_t objType = 3) {
    Bytes b(kBlock, 0);
    putLE64(&b[8], oid);
    putLE64(&b[16], xid);
    putLE16(&b[24], objType);
    putLE32(&b[28], 0x0E);
    putLE16(&b[32], btnFlags);
    putLE16(&b[34], level);
    putLE32(&b[36], static_cast<uint32_t>(records.size()));
    const size_t tocLength = std::max<size_t>(records.size(), 1) * 8;
    putLE16(&b[42], static_cast<uint16_t>(tocLength));
    const size_t keys = 56 + tocLength;
    const size_t valuesEnd = kBlock - ((btnFlags & 1) ? 40 : 0);
    size_t keyAt = 0;
    size_t valueOff = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        const size_t keyLength = 8 + r.keyBody.size();
        valueOff += r.value.size();
        uint8_t* slot = &b[56 + 8 * i];
        putLE16(slot, static_cast<uint16_t>(keyAt));
        putLE16(slot + 2, static_cast<uint16_t>(keyLength));
        putLE16(slot + 4, static_cast<uint16_t>(valueOff));
        putLE16(slot + 6, static_cast<uint16_t>(r.value.size()));
        putLE64(&b.at(keys + keyAt), r.idAndType);
        std::copy(r.keyBody.begin(), r.keyBody.end(), b.begin() + static_cast<std::ptrdiff_t>(keys + keyAt + 8));
        std::copy(r.value.begin(), r.value.end(), b.begin() + static_cast<std::ptrdiff_t>(valuesEnd - valueOff));
        keyAt += (keyLength + 7) & ~size_t{7};
    }
    return b;
}

// A leaf of the file-system tree that is its own root.
inline Bytes rootLeaf(uint64_t oid, uint64_t xid, const std::vector<Record>& records) {
    return fsNode(oid, xid, 3, 0, records, 2);
}

// A volume superblock naming the root node of its file-system tree.
inline Bytes volumeSuperblock(uint64_t xid, uint8_t uuidByte, uint32_t index, uint64_t rootOid,
                              const std::string& name) {
    Bytes b(kBlock, 0);
    putLE64(&b[8], 1026 + index);
    putLE64(&b[16], xid);
    putLE16(&b[24], 0x0D);
    std::copy_n("APSB", 4, b.begin() + 32);
    putLE32(&b[36], index);
    putLE64(&b[136], rootOid);
    std::fill_n(b.begin() + 240, 16, uuidByte);
    std::copy(name.begin(), name.end(), b.begin() + 704);
    return b;
}

// A container image of `blocks` blocks; put() places a block at its number.
struct Container {
    Bytes bytes;
    explicit Container(size_t blocks) : bytes(blocks * kBlock, 0) {}
    void put(uint64_t block, const Bytes& data) {
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block * kBlock));
    }
};

} // namespace apfsfixture
