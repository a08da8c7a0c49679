#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "common/ByteOrder.h"
#include "formats/fat/FatBootSector.h"
#include "formats/fat/FatDirectoryEntry.h"
#include "filesystems/fat/FatGeometry.h"
#include "filesystems/fat/FatTable.h"
#include "support/Corpus.h"
#include "support/LittleEndian.h"

namespace {

// A FAT16 boot sector: 512-byte sectors, 4 per cluster, 1 reserved, 2 FATs of 20 sectors,
// 512 root entries, 20480 sectors.
std::vector<uint8_t> fat16Boot() {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[2] = 0x90;
    putLE16(&b[11], 512);
    b[13] = 4;
    putLE16(&b[14], 1);
    b[16] = 2;
    putLE16(&b[17], 512);
    putLE16(&b[19], 20480);
    b[21] = 0xF8;
    putLE16(&b[22], 20);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

FatGeometry geometryOf(const std::vector<uint8_t>& boot, FatType type, uint32_t device, uint64_t sectors) {
    auto g = FatGeometry::from(*FatBootSector::read(boot), type, device, sectors);
    EXPECT_TRUE(g.has_value());
    return g.value_or(FatGeometry{});
}

// A table in memory behind a sector reader that counts and can fail.
struct MemoryFat {
    std::vector<uint8_t> bytes;
    uint32_t sectorSize = 512;
    bool fail = false;
    FatSectorReader reader() {
        return [this](uint64_t sector, uint32_t count, uint8_t* out) {
            if (fail)
                return false;
            const uint64_t begin = sector * sectorSize;
            const uint64_t length = static_cast<uint64_t>(count) * sectorSize;
            if (begin + length > bytes.size())
                return false;
            std::memcpy(out, bytes.data() + begin, length);
            return true;
        };
    }
};

FatGeometry smallGeometry(FatType type, uint32_t clusters) {
    FatGeometry g;
    g.type = type;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = 1;
    g.reservedSectors = 0; // the table starts at sector 0 of MemoryFat
    g.fatSectors = 16;
    g.numberOfFats = 1;
    g.clusterCount = clusters;
    return g;
}

void setFat12(std::vector<uint8_t>& fat, uint32_t cluster, uint16_t value) {
    const size_t at = cluster + cluster / 2;
    uint16_t word = static_cast<uint16_t>(fat[at] | fat[at + 1] << 8);
    word = (cluster & 1) ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                         : static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF));
    fat[at] = static_cast<uint8_t>(word);
    fat[at + 1] = static_cast<uint8_t>(word >> 8);
}

} // namespace

TEST(FatGeometry, DerivesRegionsAndRefusesImpossibleFields) {
    const FatGeometry g = geometryOf(fat16Boot(), FatType::FAT16, 512, 20480);
    EXPECT_EQ(g.reservedSectors, 1u);
    EXPECT_EQ(g.rootDirectoryStart, 41u);
    EXPECT_EQ(g.rootDirectorySectors, 32u);
    EXPECT_EQ(g.dataStart, 73u);
    EXPECT_EQ(g.clusterCount, (20480u - 73u) / 4u);
    EXPECT_EQ(g.clusterSector(2), 73u);
    EXPECT_EQ(g.clusterSector(3), 77u);

    struct Case {
        const char* what;
        size_t offset;
        uint16_t value;
        bool word;
    };
    const Case refused[] = {
        {"no sectors per cluster", 13, 0, false},
        {"no FAT copy", 16, 0, false},
        {"FAT of no sectors", 22, 0, true},
        {"no reserved sector", 14, 0, true},
        {"sector size not a multiple of 512", 11, 700, true},
        {"sector size of 63.5 KiB", 11, 65024, true},
        {"more than 128 sectors per cluster", 13, 130, false},
        {"root region beyond the volume", 17, 65535, true},
    };
    for (const Case& c : refused) {
        auto boot = fat16Boot();
        if (c.word)
            putLE16(&boot[c.offset], c.value);
        else
            boot[c.offset] = static_cast<uint8_t>(c.value);
        EXPECT_FALSE(FatGeometry::from(*FatBootSector::read(boot), FatType::FAT16, 512, 4096)) << c.what;
    }
    // Regions past the end of a short volume.
    EXPECT_FALSE(FatGeometry::from(*FatBootSector::read(fat16Boot()), FatType::FAT16, 512, 60));
    EXPECT_FALSE(FatBootSector::read(std::vector<uint8_t>(100)));
}

TEST(FatGeometry, RootRegionCountsItsPartlyFilledLastSector) {
    // 520 entries are 16,640 bytes: 32 sectors and a half. The half sector is the root's too,
    // so cluster 2 begins one sector later than 32 whole sectors would put it.
    struct Case {
        uint16_t bytesPerSector;
        uint32_t device;
        uint16_t entries;
        uint64_t rootSectors; // device sectors
    } cases[] = {{512, 512, 520, 33},  {512, 512, 512, 32},  {512, 512, 1, 1},
                 {4096, 512, 130, 16}, {4096, 4096, 130, 2}, {512, 512, 0, 0}};
    for (const Case& c : cases) {
        auto boot = fat16Boot();
        putLE16(&boot[11], c.bytesPerSector);
        putLE16(&boot[17], c.entries);
        const FatGeometry g = geometryOf(boot, FatType::FAT16, c.device, 20480);
        EXPECT_EQ(g.rootDirectorySectors, c.rootSectors) << c.entries << " entries";
        EXPECT_EQ(g.dataStart, g.rootDirectoryStart + c.rootSectors) << c.entries << " entries";
    }
}

TEST(FatBootSector, TypeRuleTakesAFat32LayoutBeforeTheClusterCount) {
    // mkfs.fat -F 32 -s 8 on 64 MiB: 32 reserved sectors, 2 FATs of 128, 16,348 clusters.
    std::vector<uint8_t> small = fat16Boot();
    small[13] = 8;
    putLE16(&small[14], 32);
    putLE16(&small[17], 0);
    putLE16(&small[19], 0);
    putLE16(&small[22], 0);
    putLE32(&small[32], 131072);
    putLE32(&small[36], 128);
    auto boot = FatBootSector::read(small);
    ASSERT_TRUE(boot);
    EXPECT_TRUE(boot->hasFat32Layout());
    EXPECT_EQ(boot->type(), FatType::FAT32);
    // With root entries it is read by its cluster count, as any FAT12/16 layout is.
    putLE16(&small[17], 512);
    boot = FatBootSector::read(small);
    EXPECT_FALSE(boot->hasFat32Layout());
    EXPECT_EQ(boot->type(), FatType::FAT16);
    // Regions larger than the volume, or no cluster size: no type.
    putLE32(&small[32], 200);
    EXPECT_EQ(FatBootSector::read(small)->type(), std::nullopt);
    putLE32(&small[32], 131072);
    small[13] = 0;
    EXPECT_EQ(FatBootSector::read(small)->type(), std::nullopt);
}

TEST(FatGeometry, ConvertsLargerVolumeSectorsAndBoundsClusters) {
    // The same layout stated in 4096-byte sectors, read on a 512-byte device: every count x 8.
    auto boot = fat16Boot();
    putLE16(&boot[11], 4096);
    putLE16(&boot[19], 2560);
    const FatGeometry g = geometryOf(boot, FatType::FAT16, 512, 20480);
    EXPECT_EQ(g.sectorsPerCluster, 32u); // a 16 KiB cluster
    EXPECT_EQ(g.reservedSectors, 8u);
    EXPECT_EQ(g.fatSectors, 160u);
    EXPECT_EQ(g.rootDirectorySectors, 32u); // 16 KiB of entries = 4 volume sectors
    // A 512-byte volume sector cannot be read on a 4096-byte device.
    EXPECT_FALSE(FatGeometry::from(*FatBootSector::read(fat16Boot()), FatType::FAT16, 4096, 2560));

    // 0 in the sector-size field means the device's.
    boot = fat16Boot();
    putLE16(&boot[11], 0);
    EXPECT_EQ(geometryOf(boot, FatType::FAT16, 512, 20480).dataStart, 73u);

    // The cluster count never exceeds what the table can hold, nor the volume's sectors.
    boot = fat16Boot();
    putLE16(&boot[22], 1); // 256 entries
    putLE16(&boot[19], 0);
    putLE32(&boot[32], 0xFFFFFFFF);
    const FatGeometry small = geometryOf(boot, FatType::FAT16, 512, 20480);
    EXPECT_EQ(small.clusterCount, 254u);
}

TEST(FatTable, WalksChainsOfEachWidth) {
    // FAT12: 2 -> 3 -> 6 -> 5 -> end; odd and even clusters alternate.
    MemoryFat m;
    m.bytes.assign(16 * 512, 0);
    setFat12(m.bytes, 2, 3);
    setFat12(m.bytes, 3, 6);
    setFat12(m.bytes, 6, 5);
    setFat12(m.bytes, 5, 0xFFF);
    setFat12(m.bytes, 4, 0xABC); // a neighbour that shares bytes with 5
    FatTable fat12(smallGeometry(FatType::FAT12, 100), m.reader());
    EXPECT_EQ(fat12.storeClusterDetailsOfFolder(2), (std::vector<uint32_t>{3, 6, 5, 0xFFF}));
    EXPECT_EQ(fat12.entry(4), 0xABCu);

    // FAT16: a freed chain ends at once with the type's end value.
    MemoryFat m16;
    m16.bytes.assign(16 * 512, 0);
    putLE16(&m16.bytes[2 * 10], 11);
    putLE16(&m16.bytes[2 * 11], 0xFFFA);
    FatTable fat16(smallGeometry(FatType::FAT16, 100), m16.reader());
    EXPECT_EQ(fat16.storeClusterDetailsOfFolder(10), (std::vector<uint32_t>{11, 0xFFFA}));
    EXPECT_EQ(fat16.storeClusterDetailsOfFolder(20), (std::vector<uint32_t>{0xFFFF}));
    EXPECT_EQ(fat16.storeClusterDetailsOfFolder(0), (std::vector<uint32_t>{0x0FFFFFFF}));

    // FAT32: the reserved top four bits are not part of the cluster number; entries that lie
    // in later sectors are reached through the window.
    MemoryFat m32;
    m32.bytes.assign(16 * 512, 0);
    putLE32(&m32.bytes[4 * 7], 0xF0000000 | 1500);
    putLE32(&m32.bytes[4 * 1500], 0x0FFFFFFF);
    FatTable fat32(smallGeometry(FatType::FAT32, 1900), m32.reader());
    EXPECT_EQ(fat32.storeClusterDetailsOfFolder(7), (std::vector<uint32_t>{1500, 0x0FFFFFFF}));
}

TEST(FatTable, HostileChainsEnd) {
    MemoryFat m;
    m.bytes.assign(16 * 512, 0);
    // 2 -> 3 -> 4 -> 2 loops; 10 -> 11 -> 900 leaves a 100-cluster volume; 20 -> 20 points at itself;
    // 30 -> 1 names a reserved cluster.
    putLE16(&m.bytes[4], 3);
    putLE16(&m.bytes[6], 4);
    putLE16(&m.bytes[8], 2);
    putLE16(&m.bytes[20], 11);
    putLE16(&m.bytes[22], 900);
    putLE16(&m.bytes[40], 20);
    putLE16(&m.bytes[60], 1);
    // 0xFFF8 is beyond every FAT16 volume's clusters, so it ends the chain too.
    putLE16(&m.bytes[80], 0xFFF8);
    FatTable fat(smallGeometry(FatType::FAT16, 100), m.reader());

    const auto loop = fat.storeClusterDetailsOfFolder(2);
    ASSERT_TRUE(loop);
    EXPECT_LE(loop->size(), 40u);
    EXPECT_EQ(loop->back(), 0xFFFFu);
    EXPECT_EQ(fat.storeClusterDetailsOfFolder(10), (std::vector<uint32_t>{11, 0xFFFF}));
    EXPECT_LE(fat.storeClusterDetailsOfFolder(20)->size(), 40u);
    EXPECT_EQ(fat.storeClusterDetailsOfFolder(30), (std::vector<uint32_t>{0xFFFF}));
    EXPECT_EQ(fat.storeClusterDetailsOfFolder(40), (std::vector<uint32_t>{0xFFFF}));
    // A first cluster beyond the volume starts no walk.
    EXPECT_EQ(fat.storeClusterDetailsOfFolder(5000), (std::vector<uint32_t>{0x0FFFFFFF}));

    // A table shorter than its cluster count claims, and a failing device.
    FatGeometry shortTable = smallGeometry(FatType::FAT32, 100000);
    shortTable.fatSectors = 1;
    FatTable truncated(shortTable, m.reader());
    EXPECT_FALSE(truncated.entry(500));
    m.fail = true;
    FatTable failing(smallGeometry(FatType::FAT16, 100), m.reader());
    EXPECT_FALSE(failing.storeClusterDetailsOfFolder(2));
}

TEST(FatTable, StopEndsTheWalk) {
    MemoryFat m;
    m.bytes.assign(16 * 512, 0);
    putLE16(&m.bytes[4], 3);
    putLE16(&m.bytes[6], 4);
    FatTable fat(smallGeometry(FatType::FAT16, 100), m.reader());
    EXPECT_EQ(fat.storeClusterDetailsOfFolder(2, [] { return true; }), (std::vector<uint32_t>{0x0FFFFFFF}));
}

TEST(FatDirectoryEntry, ShortNamesAsShown) {
    struct Case {
        const char* bytes; // 11 bytes
        uint8_t caseFlags;
        std::u16string shown;
    };
    const Case cases[] = {
        {"README  TXT", 0x00, u"README.TXT"},
        {"NOTES   TXT", 0x18, u"notes.txt"},
        {"MAKEFILE   ", 0x08, u"makefile"},
        {"DATA    BIN", 0x10, u"DATA.bin"},
        {"\xe5NE     TXT", 0x18, u" ne.txt"},
        {"\xe5       BIN", 0x18, u" .bin"},
        {"\xe5ODELETE   ", 0x00, u" ODELETE"},
        {"\x05"
         "BC     TXT",
         0x00, u"\u03C3BC.TXT"}, // 0x05 stands for a first byte 0xE5
        {"DONN\x90"
         "E~1   ",
         0x00, u"DONN\u00C9E~1"}, // not UTF-8: code page 437
    };
    for (const Case& c : cases) {
        uint8_t raw[32] = {};
        std::memcpy(raw, c.bytes, 11);
        raw[12] = c.caseFlags;
        EXPECT_EQ(FatDirectoryEntry::read(raw).shortName(), c.shown) << c.bytes;
    }
}

TEST(FatDirectoryEntry, ReadsFieldsAndJoinsLongNames) {
    uint8_t raw[32] = {};
    std::memcpy(raw, "BUDGET~1ZIP", 11);
    raw[11] = 0x20;
    putLE16(raw + 14, 0x6C2A);
    putLE16(raw + 16, 0x5781);
    putLE16(raw + 20, 0x0001);
    putLE16(raw + 22, 0x7000);
    putLE16(raw + 24, 0x5782);
    putLE16(raw + 26, 0x0203);
    putLE32(raw + 28, 1463);
    const FatDirectoryEntry e = FatDirectoryEntry::read(raw);
    EXPECT_EQ(e.firstCluster, 0x10203u);
    EXPECT_EQ(e.size, 1463u);
    EXPECT_EQ(e.createDateTime(), 0x57816C2Au);
    EXPECT_EQ(e.modDateTime(), 0x57827000u);

    // "budget.final.v2.zip" in two parts, last part first.
    const std::u16string longName = u"budget.final.v2.zip";
    auto part = [&](int sequence, bool last, uint8_t checksum) {
        std::vector<uint8_t> p(32, 0xFF);
        p[0] = static_cast<uint8_t>(sequence | (last ? 0x40 : 0));
        p[11] = 0x0F;
        p[12] = 0;
        p[13] = checksum;
        p[26] = p[27] = 0;
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) {
            const size_t at = static_cast<size_t>((sequence - 1) * 13 + i);
            const char16_t unit = at < longName.size() ? longName[at] : (at == longName.size() ? 0 : 0xFFFF);
            putLE16(&p[kOffsets[i]], unit);
        }
        return p;
    };
    const uint8_t sum = e.shortNameChecksum();
    FatLongNameAssembler names;
    names.add(part(2, true, sum).data());
    names.add(part(1, false, sum).data());
    EXPECT_EQ(names.take(e), longName);
    EXPECT_FALSE(names.take(e)); // taken once

    // Parts of another entry, a missing part, or parts out of order give no name.
    names.add(part(2, true, static_cast<uint8_t>(sum + 1)).data());
    names.add(part(1, false, static_cast<uint8_t>(sum + 1)).data());
    EXPECT_FALSE(names.take(e));
    names.add(part(2, true, sum).data());
    EXPECT_FALSE(names.take(e));
    names.add(part(1, false, sum).data());
    names.add(part(2, true, sum).data());
    EXPECT_FALSE(names.take(e));
}

TEST(FatGeometry, CorpusVolumes) {
    for (const char* name : {"fat12", "fat16", "fat16_4k", "fat32"}) {
        VEMLO_CORPUS_IMAGE(path, name);
        const auto manifest = corpus::fsManifest(name);
        const auto& volume = manifest["volumes"][0];
        const auto type = fatTypeFromContent(volume["fs"].get<std::string>());
        ASSERT_TRUE(type) << name;
        const uint32_t sectorSize = volume["sector_size"].get<uint32_t>();
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes(512);
        in.read(reinterpret_cast<char*>(bytes.data()), 512);
        const auto boot = FatBootSector::read(bytes);
        ASSERT_TRUE(boot) << name;
        EXPECT_TRUE(boot->hasJump() && boot->hasSignature()) << name;
        EXPECT_EQ(boot->type(), type) << name;
        const uint64_t sectors = volume["size"].get<uint64_t>() / sectorSize;
        const auto g = FatGeometry::from(*boot, *type, sectorSize, sectors);
        ASSERT_TRUE(g) << name;
        EXPECT_EQ(g->clusterBytes(), volume["block_size"].get<uint32_t>()) << name;
        // Read on a 512-byte device the same volume gives the same byte positions.
        const auto g512 = FatGeometry::from(*boot, *type, 512, volume["size"].get<uint64_t>() / 512);
        ASSERT_TRUE(g512) << name;
        EXPECT_EQ(g512->dataStart * 512, g->dataStart * sectorSize) << name;
        EXPECT_EQ(g512->clusterCount, g->clusterCount) << name;
    }
}
