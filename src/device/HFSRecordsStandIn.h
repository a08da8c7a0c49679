/*
 * Decodes big-endian HFS and HFS+ disk structures into host-order structs. Each decoder loads its
 * fields from fixed byte offsets, so the structs may leave out disk fields and contain padding;
 * copying raw bytes over them would misplace values. The decoders get a bare pointer and check no
 * length: the caller must provide every byte up to the last offset read.
 */
#pragma once
// TEMPORARY: replaced by the shared HFS+ records once they are merged.

#include <cstdint>
#include <cstring>

#include "device/ByteOrder.h"

struct HFSPlusExtentDescriptor_ {
    uint32_t startBlock;
    uint32_t blockCount;
};
struct HFSPlusExtentRecord_ {
    HFSPlusExtentDescriptor_ extDesc[8];
};
struct HFSPlusForkData_ {
    uint64_t logicalSize;
    uint32_t clumpSize;
    uint32_t totalBlocks;
    HFSPlusExtentRecord_ extents;
};
struct VolumeInformationBlock {
    uint16_t signature;
    uint32_t createDate, modifyDate, fileCount, folderCount, blockSize, totalBlocks, dataClumpSize;
    HFSPlusForkData_ extentsFile, catalogFile;
};
struct HFSExtentDecriptor {
    uint16_t xdrStABN, xdrNumABlks;
};
struct MasterDirectoryBlock {
    uint16_t drSigWord;
    uint32_t drAlBlkSiz;
    uint16_t drAlBlSt;
    // Taken from the disk as it stands, so it can exceed the 27 bytes of drVN; limit it before
    // using it as a length.
    uint8_t nameLength;
    uint8_t drVN[27];
    uint16_t drEmbedSigWord;
    HFSExtentDecriptor drEmbedExtent;
};
struct BTNodeDescriptor_ {
    uint32_t fLink, bLink;
    // Signed because leaf nodes have kind -1, stored on disk as 0xFF.
    int8_t kind;
    uint8_t height;
    uint16_t numRecords;
};
struct BTHeaderRecord {
    uint16_t treeDepth;
    uint32_t rootNode, leafRecords, firstLeafNode;
    uint16_t nodeSize;
    uint32_t totalNodes, freeNodes;
};

namespace standin {
// Reads 80 bytes: 16 of sizes, then eight 8-byte descriptors. Descriptor 2, for example, has its
// start at 32 and its count at 36.
inline HFSPlusForkData_ fork(const uint8_t* p) {
    HFSPlusForkData_ f{};
    f.logicalSize = loadBE64(p);
    f.clumpSize = loadBE32(p + 8);
    f.totalBlocks = loadBE32(p + 12);
    for (int i = 0; i < 8; ++i)
        f.extents.extDesc[i] = {loadBE32(p + 16 + 8 * i), loadBE32(p + 20 + 8 * i)};
    return f;
}
// Needs 352 bytes: the catalog fork starts at 272, right after the 80 bytes of the extents fork at
// 192.
inline VolumeInformationBlock vib(const uint8_t* p) {
    VolumeInformationBlock v{};
    v.signature = loadBE16(p);
    v.createDate = loadBE32(p + 16);
    v.modifyDate = loadBE32(p + 20);
    v.fileCount = loadBE32(p + 32);
    v.folderCount = loadBE32(p + 36);
    v.blockSize = loadBE32(p + 40);
    v.totalBlocks = loadBE32(p + 44);
    v.dataClumpSize = loadBE32(p + 60);
    v.extentsFile = fork(p + 192);
    v.catalogFile = fork(p + 272);
    return v;
}
// Needs 130 bytes, up to the end of the embedded extent's block count.
inline MasterDirectoryBlock mdb(const uint8_t* p) {
    MasterDirectoryBlock m{};
    m.drSigWord = loadBE16(p);
    m.drAlBlkSiz = loadBE32(p + 20);
    m.drAlBlSt = loadBE16(p + 28);
    m.nameLength = p[36];
    std::memcpy(m.drVN, p + 37, 27);
    m.drEmbedSigWord = loadBE16(p + 124);
    m.drEmbedExtent = {loadBE16(p + 126), loadBE16(p + 128)};
    return m;
}
inline BTNodeDescriptor_ node(const uint8_t* p) {
    return {loadBE32(p), loadBE32(p + 4), static_cast<int8_t>(p[8]), p[9], loadBE16(p + 10)};
}
// Expects the header record itself, which follows the 14-byte descriptor in its node, and needs 30
// bytes from there.
inline BTHeaderRecord header(const uint8_t* p) {
    BTHeaderRecord h{};
    h.treeDepth = loadBE16(p);
    h.rootNode = loadBE32(p + 2);
    h.leafRecords = loadBE32(p + 6);
    h.firstLeafNode = loadBE32(p + 10);
    h.nodeSize = loadBE16(p + 18);
    h.totalNodes = loadBE32(p + 22);
    h.freeNodes = loadBE32(p + 26);
    return h;
}
} // namespace standin
