#include <map>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "device/ContentProbe.h"
#include "support/DiskImages.h"
#include "support/Corpus.h"
#include "support/TestApp.h"

namespace {

class ContentProbeTest : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;
};

TEST_F(ContentProbeTest, ReadsTheMapsOfTheCorpusDisks) {
    // The hint each partition of the manifest's map gets, by partition number; where each one
    // starts comes from the manifest.
    struct Case {
        const char* image;
        const char* scheme;
        std::map<int, std::string> contents;
    } cases[] = {
        {"mbr",
         "FDisk_partition_scheme",
         {{1, "DOS_FAT_16"}, {5, "DOS_FAT_32"}, {6, keys::kContentExFAT}, {7, "DOS_FAT_12"}}},
        {"gpt",
         "GUID_partition_scheme",
         {{1, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
          {2, keys::kContentExFAT},
          {3, keys::kContentAppleHFSGuid},
          {4, keys::kContentExFAT}}},
        {"apm",
         "Apple_partition_scheme",
         {{1, "Apple_partition_map"}, {2, "Apple_HFS"}, {3, "Apple_UNIX_SVR2"}}},
        {"fat16", "", {}},
        {"exfat", "", {}},
        {"hfsplus", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        VEMLO_CORPUS_IMAGE(img, c.image);
        const auto manifest = corpus::fsManifest(c.image);
        const uint32_t sectorSize = manifest["sector_size"];
        const ContentProbe::Result r = ContentProbe::readDisk(img, sectorSize);
        EXPECT_EQ(r.scheme, c.scheme);
        EXPECT_EQ(r.openError, 0);
        // Every primary or logical entry of the manifest, and nothing else, where it starts.
        size_t partitions = 0;
        for (const auto& e : manifest["partition_map"].value("entries", nlohmann::json::array())) {
            if (e["type"].get<std::string>().find("extended") != std::string::npos)
                continue;
            ++partitions;
            const int number = e["number"];
            ASSERT_TRUE(c.contents.count(number)) << number;
            EXPECT_EQ(ContentProbe::contentAt(r, e["start_sector"].get<uint64_t>() * sectorSize),
                      c.contents.at(number))
                << number;
        }
        EXPECT_EQ(r.entries.size(), partitions);
        EXPECT_EQ(c.contents.size(), partitions);
    }
}

TEST_F(ContentProbeTest, FourKilobyteSectorsAndHostileMaps) {
    // GPT on 4096-byte sectors: header and entries are in sectors of the disk's size.
    auto p = dir / "gpt4k";
    writeFile(p, images::gpt(4096, {{"7C3457EF-0000-11AA-AA11-00306543ECAC", 256, 1000}}));
    auto r = ContentProbe::readDisk(p, 4096);
    EXPECT_EQ(r.scheme, "GUID_partition_scheme");
    EXPECT_EQ(ContentProbe::contentAt(r, 256 * 4096), keys::kContentAPFSContainer);

    // A chain of extended boot records that points at itself ends.
    auto chain = images::mbr({{0x05, 1, 100}}, 3 * 512);
    auto ebr = [&](size_t sector, uint8_t type, uint32_t rel, uint32_t next) {
        std::vector<uint8_t> s = images::mbr({{type, rel, 5}, {0x05, next, 5}});
        std::copy(s.begin(), s.end(), chain.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    };
    ebr(1, 0x0C, 10, 1); // next EBR: extended start + 1 = sector 2
    ebr(2, 0x0B, 10, 1); // next: sector 2 again
    writeFile(p, chain);
    r = ContentProbe::readDisk(p, 512);
    EXPECT_EQ(r.scheme, "FDisk_partition_scheme");
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].startByte, 11u * 512);
    EXPECT_EQ(r.entries[1].startByte, 12u * 512);

    // A GPT header claiming four billion entries reads none of them.
    auto huge = images::gpt(512, {{keys::kContentExFAT, 2048, 4095}});
    images::storeLE32(huge, 512 + 80, 0xFFFFFFFF);
    writeFile(p, huge);
    r = ContentProbe::readDisk(p, 512);
    EXPECT_EQ(r.scheme, "GUID_partition_scheme");
    EXPECT_TRUE(r.entries.empty());

    // A sector ending in 55 AA whose "entries" are not a table is no map.
    auto junk = images::mbr({{0x0C, 2048, 100}});
    junk[446] = 0x17;
    writeFile(p, junk);
    EXPECT_EQ(ContentProbe::readDisk(p, 512).scheme, "");
    EXPECT_EQ(ContentProbe::readDisk((dir / "absent").string(), 512).openError, ENOENT);
}

TEST_F(ContentProbeTest, EachExtendedPartitionsChainCountsFromItsOwnStart) {
    // Two extended partitions (10 and 200); the first one's link (50) leads to sector 60, as
    // the kernel counts it, not to 250.
    auto d = images::mbr({{0x05, 10, 100}, {0x0F, 200, 100}}, 300 * 512);
    auto put = [&](size_t sector, std::vector<images::MbrEntry> entries) {
        const auto s = images::mbr(entries);
        std::copy(s.begin(), s.end(), d.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    };
    put(10, {{0x0B, 5, 20}, {0x05, 50, 20}});
    put(60, {{0x06, 4, 20}});
    put(200, {{0x83, 3, 20}});
    const auto p = dir / "two-extended";
    writeFile(p, d);
    const auto r = ContentProbe::readDisk(p, 512);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(ContentProbe::contentAt(r, 15 * 512), "DOS_FAT_32");
    EXPECT_EQ(ContentProbe::contentAt(r, 64 * 512), "DOS_FAT_16");
    EXPECT_EQ(ContentProbe::contentAt(r, 203 * 512), "Linux");
}

} // namespace
