#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/hfsplus/HFSPlusExtents.h"

// Signatures of the volume header: "H+" for HFS Plus, "HX" for HFSX (case-sensitive names).
constexpr uint16_t kHFSPlusSigWord = 0x482B;
constexpr uint16_t kHFSXSigWord = 0x4858;

constexpr bool isHFSPlusSignature(uint16_t signature) {
    return signature == kHFSPlusSigWord || signature == kHFSXSigWord;
}

#pragma pack(push, 1)

// The HFS Plus volume header, 1024 bytes into the volume (and 1024 bytes before its end).
struct VolumeInformationBlock {
    uint16_t signature; // kHFSPlusSigWord or kHFSXSigWord
    uint16_t version;
    uint32_t attributes;
    uint32_t lastMountedVersion;
    uint32_t journalInfoBlock;
    uint32_t createDate;
    uint32_t modifyDate;
    uint32_t backupDate;
    uint32_t checkedDate;
    uint32_t fileCount;
    uint32_t folderCount;
    uint32_t blockSize; // bytes per allocation block
    uint32_t totalBlocks;
    uint32_t freeBlocks;
    uint32_t nextAllocation;
    uint32_t rsrcClumpSize;
    uint32_t dataClumpSize;
    uint32_t nextCatalogID;
    uint32_t writeCount;
    uint64_t encodingsBitmap;
    uint8_t finderInfo[32]; // kept in disk order
    HFSPlusForkData_ allocationFile;
    HFSPlusForkData_ extentsFile;
    HFSPlusForkData_ catalogFile;
    HFSPlusForkData_ attributesFile;
    HFSPlusForkData_ startupFile;
};

#pragma pack(pop)

static_assert(sizeof(VolumeInformationBlock) == 512);
static_assert(offsetof(VolumeInformationBlock, finderInfo) == 80);
static_assert(offsetof(VolumeInformationBlock, allocationFile) == 112);
static_assert(offsetof(VolumeInformationBlock, catalogFile) == 272);
static_assert(offsetof(VolumeInformationBlock, startupFile) == 432);
