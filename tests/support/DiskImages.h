#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteOrder.h"
#include "device/PartitionMapGPT.h"
#include "support/LittleEndian.h"

// Small byte images of the first sectors of volumes and partition maps, laid out in the
// test where a check is about one structure.
namespace images {

inline void storeLE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    putLE16(&b[at], v);
}
inline void storeLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    putLE32(&b[at], v);
}
inline void storeLE64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    putLE64(&b[at], v);
}
inline void put(std::vector<uint8_t>& b, size_t at, const char* text) {
    std::memcpy(b.data() + at, text, std::strlen(text));
}

struct FatGeometry {
    uint16_t bytsPerSec = 512;
    uint8_t secPerClus = 1;
    uint16_t rsvdSecCnt = 1;
    uint8_t numFATs = 2;
    uint16_t rootEntCnt = 512;
    uint32_t totSec = 0;
    uint32_t fatSz = 0;
    bool fat32Layout = false; // FATSz32, TotSec32 and the type text at 82
};

// A FAT boot sector. TotSec16 holds the total when the layout allows, as mkfs does.
inline std::vector<uint8_t> fatBootSector(const FatGeometry& g) {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    put(b, 3, "MSWIN4.1");
    storeLE16(b, 11, g.bytsPerSec);
    b[13] = g.secPerClus;
    storeLE16(b, 14, g.rsvdSecCnt);
    b[16] = g.numFATs;
    storeLE16(b, 17, g.rootEntCnt);
    if (!g.fat32Layout && g.totSec < 65536)
        storeLE16(b, 19, static_cast<uint16_t>(g.totSec));
    else
        storeLE32(b, 32, g.totSec);
    if (g.fat32Layout) {
        storeLE32(b, 36, g.fatSz);
        put(b, 82, "FAT32   ");
    } else {
        storeLE16(b, 22, static_cast<uint16_t>(g.fatSz));
        put(b, 54, "FAT16   ");
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// A FAT12/16 geometry with exactly this many clusters (one sector each).
inline FatGeometry fatWithClusters(uint32_t clusters) {
    FatGeometry g;
    g.fatSz = 200;
    g.totSec = g.rsvdSecCnt + g.numFATs * g.fatSz + 32 + clusters;
    g.fat32Layout = g.totSec >= 65536 && clusters >= 65525;
    if (g.fat32Layout)
        g.rootEntCnt = 0, g.totSec -= 32;
    return g;
}

inline std::vector<uint8_t> exfatBootSector() {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    put(b, 3, "EXFAT   ");
    b[108] = 9; // 512-byte sectors
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

inline std::vector<uint8_t> apfsContainer() {
    std::vector<uint8_t> b(4096, 0);
    put(b, 32, "NXSB");
    return b;
}

// An HFS+ (0x482B) or HFSX (0x4858) volume header at byte 1024.
inline std::vector<uint8_t> hfsPlusVolume(uint16_t signature, uint32_t attributes) {
    std::vector<uint8_t> b(4096, 0);
    storeBE16(&b[1024], signature);
    storeBE16(&b[1026], signature == 0x4858 ? 5 : 4);
    storeBE32(&b[1028], attributes);
    return b;
}

// An HFS wrapper whose embedded HFS+ volume starts xdrStABN blocks of drAlBlkSiz bytes past
// the wrapper's first allocation block (drAlBlSt 512-byte units into the volume).
inline std::vector<uint8_t> hfsWrapper(uint32_t drAlBlkSiz, uint16_t drAlBlSt, uint16_t xdrStABN,
                                       uint32_t embeddedAttributes) {
    const size_t start = static_cast<size_t>(xdrStABN) * drAlBlkSiz + static_cast<size_t>(drAlBlSt) * 512;
    std::vector<uint8_t> b(start + 4096, 0);
    storeBE16(&b[1024], 0x4244);
    storeBE32(&b[1044], drAlBlkSiz);
    storeBE16(&b[1052], drAlBlSt);
    storeBE16(&b[1148], 0x482B);
    storeBE16(&b[1150], xdrStABN);
    storeBE16(&b[1152], 4);
    auto embedded = hfsPlusVolume(0x482B, embeddedAttributes);
    std::memcpy(&b[start], embedded.data(), embedded.size());
    return b;
}

struct MbrEntry {
    uint8_t type;
    uint32_t start;
    uint32_t sectors;
};

// One slot of the partition table in sector `table`, which is signed as a table.
inline void mbrSlot(std::vector<uint8_t>& b, uint64_t table, int slot, uint8_t type, uint32_t start,
                    uint32_t sectors, int bps = 512) {
    const size_t at = table * bps + 446 + 16 * slot;
    b.at(at + 4) = type;
    storeLE32(b, at + 8, start);
    storeLE32(b, at + 12, sectors);
    b.at(table * bps + 510) = 0x55;
    b.at(table * bps + 511) = 0xAA;
}

inline std::vector<uint8_t> mbr(const std::vector<MbrEntry>& entries, size_t size = 512) {
    std::vector<uint8_t> b(size, 0);
    for (size_t i = 0; i < entries.size() && i < 4; ++i)
        mbrSlot(b, 0, static_cast<int>(i), entries[i].type, entries[i].start, entries[i].sectors);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

struct GptEntry {
    std::string type;
    uint64_t firstLba;
    uint64_t lastLba;
};

// A protective MBR, a GPT header at sector 1 and its entry array (entries of 128 bytes) from
// sector 2.
struct GptImage {
    std::vector<uint8_t> d;
    int bps;
    uint32_t entrySize = 128;
    GptImage(size_t sectors, int bps = 512, uint32_t count = 128) : d(sectors * bps, 0), bps(bps) {
        mbrSlot(d, 0, 0, 0xEE, 1, 0xFFFFFFFF, bps);
        put(d, bps, "EFI PART");
        storeLE64(d, bps + 72, 2);
        storeLE32(d, bps + 80, count);
        storeLE32(d, bps + 84, entrySize);
    }
    void add(size_t i, std::string_view type, uint64_t first, uint64_t last,
             const std::u16string& name = {}) {
        const size_t at = 2 * bps + i * entrySize;
        const auto g = guidBytesFromText(type).value();
        std::memcpy(&d.at(at), g.data(), g.size());
        d.at(at + 16) = static_cast<uint8_t>(i + 1);
        storeLE64(d, at + 32, first);
        storeLE64(d, at + 40, last);
        for (size_t k = 0; k < name.size(); ++k)
            storeLE16(d, at + 56 + 2 * k, name[k]);
    }
};

// The same with 128 entries.
inline std::vector<uint8_t> gpt(uint32_t bps, const std::vector<GptEntry>& entries) {
    GptImage g(2 + 128 * 128 / bps, static_cast<int>(bps));
    for (size_t i = 0; i < entries.size(); ++i)
        g.add(i, entries[i].type, entries[i].firstLba, entries[i].lastLba);
    return g.d;
}

} // namespace images
