#include <gtest/gtest.h>

#include "common/Keys.h"
#include "support/DiskImages.h"
#include "device/FileSystemDetection.h"
#include "support/Corpus.h"
#include "support/TestApp.h"

namespace {

using FSD = FileSystemDetection;

Value volumeDict(const std::filesystem::path& path, int bps) {
    Value d = Value::dictionary();
    d.set(keys::kPath, path.string());
    d.set(keys::kPreferredBlockSize, bps);
    return d;
}

class FileSystemDetectionTest : public ::testing::Test {
protected:
    std::filesystem::path image(const std::string& name, const std::vector<uint8_t>& bytes) {
        auto p = dir / name;
        writeFile(p, bytes);
        return p;
    }
    TestApp app;
    TempDir dir;
};

// Every image here was formatted by third-party tools; the sector size is the manifest's.
TEST_F(FileSystemDetectionTest, TellsTheCorpusVolumesApart) {
    struct Case {
        const char* image;
        const char* fatType; // nullptr: not FAT
        bool exfat, apfs;
        const char* hfsContent; // nullptr: checkForJournal content "-"
        const char* journaled;
    } cases[] = {
        {"fat12", "FAT12", false, false, nullptr, "No"},
        {"fat16", "FAT16", false, false, nullptr, "No"},
        {"fat16_4k", "FAT16", false, false, nullptr, "No"},
        {"fat32", "FAT32", false, false, nullptr, "No"},
        {"exfat", nullptr, true, false, nullptr, "No"},
        {"apfs", nullptr, false, true, nullptr, "No"},
        {"hfsplus", nullptr, false, false, "Apple_HFS", "No"},
        {"hfsplus_journaled", nullptr, false, false, "Apple_HFS", "Yes"},
        {"hfsx", nullptr, false, false, "Apple_HFSX", "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        VEMLO_CORPUS_IMAGE(img, c.image);
        const auto manifest = corpus::fsManifest(c.image);
        const int bps = manifest["sector_size"].get<int>();
        ASSERT_EQ(manifest["volumes"][0]["offset"].get<uint64_t>(), 0u);
        const Value d = volumeDict(img, bps);

        EXPECT_EQ(FSD::isVolumeFAT(d), c.fatType != nullptr);
        if (c.fatType) {
            EXPECT_EQ(FSD::fatFileSystemDetermination(d), c.fatType);
        }
        EXPECT_EQ(FSD::isVolumeExFAT(d), c.exfat);
        EXPECT_EQ(FSD::isVolumeAPFS(d), c.apfs);

        // On other volumes the journal answer is made of whatever lies at byte 1024.
        const Value j = FSD::checkForJournal(d);
        ASSERT_TRUE(j.isDictionary());
        EXPECT_EQ(j[keys::kContent].toString(), c.hfsContent ? c.hfsContent : "-");
        if (c.hfsContent) {
            EXPECT_EQ(j[keys::kJournaled].toString(), c.journaled);
            EXPECT_EQ(j[keys::kSupportFileSystemRecovery].toInt64(),
                      std::string(c.journaled) == "Yes" ? 1 : 0);
            EXPECT_EQ(j[keys::kHFSVolumeStart].toUInt64(), 0u);
            EXPECT_EQ(manifest["volumes"][0].value("journaled", false), std::string(c.journaled) == "Yes");
        }
    }
}

// The same checks on the volumes inside the partitioned images, read where each one starts.
TEST_F(FileSystemDetectionTest, ChecksAVolumeWhereItStartsInsideADisk) {
    for (const char* name : {"mbr", "gpt"}) {
        SCOPED_TRACE(name);
        VEMLO_CORPUS_IMAGE(img, name);
        const auto manifest = corpus::fsManifest(name);
        const std::string path = img.string();
        const auto bps = manifest["sector_size"].get<uint32_t>();
        EXPECT_FALSE(FSD::isVolumeFAT(path, bps) || FSD::isVolumeExFAT(path, bps)); // the map's sector
        for (const auto& v : manifest["volumes"]) {
            const auto fs = v["fs"].get<std::string>();
            const auto start = v["offset"].get<uint64_t>();
            SCOPED_TRACE(fs + " at " + std::to_string(start));
            const bool fat = fs.starts_with("FAT");
            EXPECT_EQ(FSD::isVolumeFAT(path, bps, start), fat);
            if (fat) {
                EXPECT_EQ(FSD::fatFileSystemDetermination(path, bps, start), fs);
            }
            EXPECT_EQ(FSD::isVolumeExFAT(path, bps, start), fs == "exFAT");
            EXPECT_EQ(FSD::checkForJournal(path, bps, start)[keys::kContent].toString(),
                      fs == "HFS+" ? "Apple_HFS" : "-");
        }
    }
}

TEST_F(FileSystemDetectionTest, FatTypeFollowsTheClusterCount) {
    struct Case {
        images::FatGeometry geometry;
        const char* type;
    } cases[] = {
        {images::fatWithClusters(4084), "FAT12"},
        {images::fatWithClusters(4085), "FAT16"},
        {images::fatWithClusters(65524), "FAT16"},
        {images::fatWithClusters(65525), "FAT32"},
        // 1,000,000 sectors, 32 reserved, 2 FATs of 7,812, 8 per cluster: 123,043 clusters.
        {{512, 8, 32, 2, 0, 1000000, 7812, true}, "FAT32"},
        // mkfs.fat -F 32 -s 8 on 64 MiB: 16,348 clusters, but a FAT32 layout (no 16-bit FAT
        // size, no root entries) is FAT32 whatever the count.
        {{512, 8, 32, 2, 0, 131072, 128, true}, "FAT32"},
        // Root directory of 512 entries is 32 sectors: 4,084 or 4,085 clusters either side.
        {{512, 1, 1, 2, 512, 1 + 24 + 32 + 4084, 12, false}, "FAT12"},
        {{512, 1, 1, 2, 512, 1 + 24 + 32 + 4085, 12, false}, "FAT16"},
        // No sector or cluster size: no geometry.
        {{0, 1, 1, 2, 512, 10000, 12, false}, "-"},
        {{512, 0, 1, 2, 512, 10000, 12, false}, "-"},
        // More reserved, FAT and root sectors than the volume has.
        {{512, 1, 100, 2, 512, 120, 12, false}, "-"},
    };
    for (const Case& c : cases) {
        const auto p = image("fat.img", images::fatBootSector(c.geometry));
        EXPECT_EQ(FSD::fatFileSystemDetermination(volumeDict(p, 512)), c.type)
            << "sectors " << c.geometry.totSec << " per cluster " << int(c.geometry.secPerClus);
    }
    // The boot sector's own sector size counts, whatever the device's is.
    images::FatGeometry big4k{4096, 1, 1, 2, 512, 1 + 24 + 4 + 5000, 12, false};
    EXPECT_EQ(
        FSD::fatFileSystemDetermination(volumeDict(image("fat4k.img", images::fatBootSector(big4k)), 4096)),
        "FAT16");
}

TEST_F(FileSystemDetectionTest, ZeroedBootSectorIsNothing) {
    const Value d = volumeDict(image("zero.img", std::vector<uint8_t>(8192, 0)), 512);
    EXPECT_EQ(FSD::fatFileSystemDetermination(d), "-");
    EXPECT_FALSE(FSD::isVolumeFAT(d));
    EXPECT_FALSE(FSD::isVolumeExFAT(d));
    EXPECT_FALSE(FSD::isVolumeAPFS(d));
    const Value j = FSD::checkForJournal(d);
    EXPECT_EQ(j[keys::kContent].toString(), "-");
    EXPECT_EQ(j[keys::kJournaled].toString(), "No");
}

TEST_F(FileSystemDetectionTest, HfsJournalAndWrapper) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int bps;
        const char* content;
        const char* journaled;
        uint64_t start;
    } cases[] = {
        {"journaled", images::hfsPlusVolume(0x482B, 0x2000 | 0x100), 512, "Apple_HFS", "Yes", 0},
        {"plain", images::hfsPlusVolume(0x482B, 0x100), 512, "Apple_HFS", "No", 0},
        {"hfsx", images::hfsPlusVolume(0x4858, 0x2000), 512, "Apple_HFSX", "Yes", 0},
        {"4k", images::hfsPlusVolume(0x482B, 0x2000), 4096, "Apple_HFS", "Yes", 0},
        // Embedded volume at wrapper block 10 of 4096 bytes, first block 6: 10*4096/512 + 6.
        {"wrapper", images::hfsWrapper(4096, 6, 10, 0x2000), 512, "Apple_HFS", "Yes", 86},
        {"wrapper-nojournal", images::hfsWrapper(4096, 6, 10, 0), 512, "Apple_HFS", "No", 86},
        // On 4096-byte sectors: 8 blocks of 4096 plus 16 units of 512 is 40,960 bytes, sector 10.
        {"wrapper-4k", images::hfsWrapper(4096, 16, 8, 0x2000), 4096, "Apple_HFS", "Yes", 10},
        // 10 blocks of 4096 plus 6 units of 512: 3072 bytes into sector 10, read there.
        {"wrapper-4k-inside-a-sector", images::hfsWrapper(4096, 6, 10, 0x2000), 4096, "Apple_HFS", "Yes", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value j = FSD::checkForJournal(volumeDict(image(c.name, c.bytes), c.bps));
        ASSERT_TRUE(j.isDictionary());
        EXPECT_EQ(j[keys::kContent].toString(), c.content);
        EXPECT_EQ(j[keys::kJournaled].toString(), c.journaled);
        EXPECT_EQ(j[keys::kSupportFileSystemRecovery].toInt64(), std::string(c.journaled) == "Yes" ? 1 : 0);
        EXPECT_EQ(j[keys::kHFSVolumeStart].toUInt64(), c.start);
        EXPECT_TRUE(j[keys::kHFSVolumeStart].isUnsignedInteger());
    }
}

TEST_F(FileSystemDetectionTest, UnreadableDevicesAndOddSectorSizes) {
    const Value missing = volumeDict(dir / "no such device", 512);
    EXPECT_TRUE(FSD::checkForJournal(missing).isNull());
    EXPECT_FALSE(FSD::isVolumeFAT(missing));
    EXPECT_EQ(FSD::fatFileSystemDetermination(missing), "-");
    // A device with nothing in it reads no bytes: no journal answer either.
    EXPECT_TRUE(FSD::checkForJournal(volumeDict(image("empty", {}), 512)).isNull());
    // A wrapper pointing past the device's end.
    auto wrapper = images::hfsWrapper(4096, 6, 10, 0x2000);
    wrapper.resize(4096);
    EXPECT_TRUE(FSD::checkForJournal(volumeDict(image("cut", wrapper), 512)).isNull());

    // Sector sizes beyond what a fixed 64 KiB buffer would hold still work; none is no answer.
    const auto hfs = image("hfs", images::hfsPlusVolume(0x482B, 0x2000));
    const auto exfat = image("exfat", images::exfatBootSector());
    for (int bps : {8192, 16384, 65536}) {
        EXPECT_EQ(FSD::checkForJournal(volumeDict(hfs, bps))[keys::kJournaled].toString(), "Yes") << bps;
        EXPECT_TRUE(FSD::isVolumeExFAT(volumeDict(exfat, bps))) << bps;
    }
    EXPECT_TRUE(FSD::checkForJournal(volumeDict(hfs, 0)).isNull());
    EXPECT_FALSE(FSD::isVolumeExFAT(volumeDict(exfat, 0)));
    EXPECT_TRUE(app.controller.alerts().empty());
}

} // namespace
