#include "formats/fat/FatBootSector.h"

#include <cstring>

#include "common/ByteOrder.h"

std::optional<FatBootSector> FatBootSector::read(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize)
        return std::nullopt;
    const uint8_t* p = bytes.data();
    FatBootSector b{};
    std::memcpy(b.jump, p, 3);
    b.bytesPerSector = loadLE16(p + 11);
    b.sectorsPerCluster = p[13];
    b.reservedSectorCount = loadLE16(p + 14);
    b.numberOfFats = p[16];
    b.rootEntryCount = loadLE16(p + 17);
    b.totalSectors16 = loadLE16(p + 19);
    b.media = p[21];
    b.fatSize16 = loadLE16(p + 22);
    b.totalSectors32 = loadLE32(p + 32);
    b.fatSize32 = loadLE32(p + 36);
    b.rootCluster = loadLE32(p + 44);
    b.signature = loadLE16(p + 510);
    return b;
}
