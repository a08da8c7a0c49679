/*
 * Lays out the node descriptor and header record of an HFS+ B-tree as packed structs, so that node
 * bytes can be copied straight into them. Multi-byte fields arrive big-endian and need converting
 * before use.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Descriptor at the start of every B-tree node.
struct BTNodeDescriptor_ {
    uint32_t fLink;
    uint32_t bLink;
    // Signed, so the leaf byte 0xFF reads as -1 here.
    int8_t kind; // -1 leaf, 0 index, 1 header, 2 map
    uint8_t height;
    uint16_t numRecords;
    uint16_t reserved;
};

// The header record, 14 bytes into node 0.
struct BTHeaderRecord {
    uint16_t treeDepth;
    // Sits at offset 2 only because of the packing; natural alignment would move it to 4.
    uint32_t rootNode;
    uint32_t leafRecords;
    uint32_t firstLeafNode;
    uint32_t lastLeafNode;
    uint16_t nodeSize;
    uint16_t maxKeyLength;
    uint32_t totalNodes;
    uint32_t freeNodes;
    uint16_t reserved1;
    uint32_t clumpSize;
    uint8_t btreeType;
    uint8_t keyCompareType;
    uint32_t attributes;
    uint32_t reserved3[16];
};

#pragma pack(pop)

static_assert(sizeof(BTNodeDescriptor_) == 14);
static_assert(sizeof(BTHeaderRecord) == 106);
static_assert(offsetof(BTHeaderRecord, nodeSize) == 18);
static_assert(offsetof(BTHeaderRecord, clumpSize) == 32);
static_assert(offsetof(BTHeaderRecord, attributes) == 38);
