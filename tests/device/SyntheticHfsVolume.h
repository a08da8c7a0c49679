#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ByteOrder.h"

// A minimal HFS+ volume of blocks blocks of blockBytes bytes: header, extents B-tree header node, catalog
// header node and a first leaf holding the root folder's record, and the alternate header at the end.
inline std::vector<uint8_t> syntheticHfsVolume(uint32_t blockBytes, uint32_t blocks, uint32_t createDate,
                                               const std::u16string& name) {
    std::vector<uint8_t> v(static_cast<size_t>(blockBytes) * blocks, 0);
    auto header = [&](size_t at) {
        uint8_t* h = v.data() + at;
        storeBE16(h, 0x482B);
        storeBE16(h + 2, 4);
        storeBE32(h + 16, createDate);
        storeBE32(h + 20, createDate);
        storeBE32(h + 32, 1);
        storeBE32(h + 36, 1);
        storeBE32(h + 40, blockBytes);
        storeBE32(h + 44, blocks);
        storeBE32(h + 60, blockBytes);
        auto fork = [&](size_t f, uint32_t start, uint32_t count) {
            storeBE64(h + f, uint64_t{count} * blockBytes);
            storeBE32(h + f + 8, blockBytes);
            storeBE32(h + f + 12, count);
            storeBE32(h + f + 16, start);
            storeBE32(h + f + 20, count);
        };
        fork(192, 2, 1); // extents file
        fork(272, 3, 4); // catalog file
    };
    header(1024);
    header(v.size() - 1024);
    auto headerNode = [&](uint32_t block, uint32_t firstLeaf, uint32_t totalNodes) {
        uint8_t* n = v.data() + static_cast<size_t>(block) * blockBytes;
        n[8] = 1; // header node
        storeBE16(n + 10, 3);
        storeBE16(n + 14, firstLeaf ? 1 : 0); // depth
        storeBE32(n + 16, firstLeaf);         // root
        storeBE32(n + 20, firstLeaf ? 1 : 0); // leaf records
        storeBE32(n + 24, firstLeaf);
        storeBE32(n + 28, firstLeaf);
        storeBE16(n + 32, blockBytes); // node size
        storeBE32(n + 36, totalNodes);
        storeBE32(n + 40, totalNodes - 1 - (firstLeaf ? 1 : 0));
    };
    headerNode(2, 0, 1);
    headerNode(3, 1, 4);
    uint8_t* leaf = v.data() + 4ull * blockBytes;
    leaf[8] = 0xFF;
    leaf[9] = 1;
    storeBE16(leaf + 10, 1);
    storeBE16(leaf + 14, static_cast<uint16_t>(6 + 2 * name.size()));
    storeBE32(leaf + 16, 1);
    storeBE16(leaf + 20, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        storeBE16(leaf + 22 + 2 * i, name[i]);
    uint8_t* folder = leaf + 22 + 2 * name.size();
    storeBE16(folder, 1);
    storeBE32(folder + 8, 2);
    return v;
}
