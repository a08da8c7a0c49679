#pragma once

#include <cstdint>

// HFS Plus extent records, big-endian on disk. Packed exactly as on disk: a raw copy of the
// record's size fills one, and the converters of DMedia turn it to host order once.
#pragma pack(push, 1)

struct HFSPlusExtentDescriptor_ {
    uint32_t startBlock;
    uint32_t blockCount;
};

// A zero start block ends the list: that descriptor and the ones after it are unused.
struct HFSPlusExtentRecord_ {
    HFSPlusExtentDescriptor_ extDesc[8];
};

struct HFSPlusForkData_ {
    uint64_t logicalSize;
    uint32_t clumpSize;
    uint32_t totalBlocks;
    HFSPlusExtentRecord_ extents;
};

// Key of an extents-overflow record.
struct HFSPlusExtentKey_ {
    uint16_t keyLength;
    uint8_t forkType;
    uint8_t pad;
    uint32_t fileID;
    uint32_t startBlock;
};

#pragma pack(pop)

static_assert(sizeof(HFSPlusExtentDescriptor_) == 8);
static_assert(sizeof(HFSPlusExtentRecord_) == 64);
static_assert(sizeof(HFSPlusForkData_) == 80);
static_assert(sizeof(HFSPlusExtentKey_) == 12);
