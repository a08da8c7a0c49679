#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Signature of an HFS master directory block: "BD" (an HFS Plus volume may be embedded).
constexpr uint16_t kHFSSigWord = 0x4244;

#pragma pack(push, 1)

struct HFSExtentDecriptor {
    uint16_t xdrStABN;
    uint16_t xdrNumABlks;
};

struct ExtentDataRecord {
    HFSExtentDecriptor DescArray[3];
};

// The HFS master directory block, 1024 bytes into the volume; for an HFS wrapper it describes
// the embedded HFS Plus volume. The name's length byte and its 27 bytes are split.
struct MasterDirectoryBlock {
    uint16_t drSigWord; // kHFSSigWord for a wrapper
    uint32_t drCrDate;
    uint32_t drLsMod;
    uint16_t drAtrb;
    uint16_t drNmFls;
    uint16_t drVBMSt;
    uint16_t drAllocPtr;
    uint16_t drNmAlBlks;
    uint32_t drAlBlkSiz; // bytes per allocation block of the wrapper
    uint32_t drClpSiz;
    uint16_t drAlBlSt; // first 512-byte sector of the wrapper's allocation blocks
    uint32_t drNxtCNID;
    uint16_t drFreeBks;
    uint8_t nameLength;
    uint8_t drVN[27];
    uint32_t drVolBkUp;
    uint16_t drVSeqNum;
    uint32_t drWrCnt;
    uint32_t drXTClpSiz;
    uint32_t drCTClpSiz;
    uint16_t drNmRtDirs;
    uint32_t drFilCnt;
    uint32_t drDirCnt;
    uint32_t drFndrInfo[8];  // kept in disk order
    uint16_t drEmbedSigWord; // kHFSPlusSigWord when an HFS Plus volume is embedded
    HFSExtentDecriptor drEmbedExtent;
    uint32_t drXTFlSize;
    ExtentDataRecord drXTExtRec;
    uint32_t drCTFlSize;
    ExtentDataRecord drCTExtRec;
};

#pragma pack(pop)

static_assert(sizeof(HFSExtentDecriptor) == 4);
static_assert(sizeof(ExtentDataRecord) == 12);
static_assert(sizeof(MasterDirectoryBlock) == 162);
static_assert(offsetof(MasterDirectoryBlock, drVN) == 37);
static_assert(offsetof(MasterDirectoryBlock, drVolBkUp) == 64);
static_assert(offsetof(MasterDirectoryBlock, drEmbedSigWord) == 124);
static_assert(offsetof(MasterDirectoryBlock, drEmbedExtent) == 126);
static_assert(offsetof(MasterDirectoryBlock, drXTFlSize) == 130);
static_assert(offsetof(MasterDirectoryBlock, drCTExtRec) == 150);

// Where the embedded HFS Plus volume of a wrapper (in host order) lies, in bytes from the
// wrapper's byte 0: its allocation blocks begin drAlBlSt 512-byte units in, on any device.
// None when the wrapper's block size is no whole number of 512-byte units.
inline std::optional<uint64_t> embeddedVolumeOffset(const MasterDirectoryBlock& mdb) {
    if (mdb.drAlBlkSiz == 0 || mdb.drAlBlkSiz % 512 != 0)
        return std::nullopt;
    return static_cast<uint64_t>(mdb.drAlBlSt) * 512 +
           static_cast<uint64_t>(mdb.drEmbedExtent.xdrStABN) * mdb.drAlBlkSiz;
}
// The embedded volume's length in bytes.
inline uint64_t embeddedVolumeLength(const MasterDirectoryBlock& mdb) {
    return static_cast<uint64_t>(mdb.drEmbedExtent.xdrNumABlks) * mdb.drAlBlkSiz;
}
