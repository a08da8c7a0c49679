#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/Keys.h"
#include "device/DMedia.h"
#include "device/HFSPlusForkExtents.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/TestApp.h"

namespace {

using namespace hfsfixture;

Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<DMedia> mediaFor(const std::filesystem::path& path, uint64_t size) {
    Value d = Value::dictionary();
    d.set(keys::kPath, path.string());
    d.set(keys::kSize, size);
    d.set(keys::kPreferredBlockSize, 512);
    return DMedia::initWithDictionary(d);
}

TEST(HFSPlusNodeAddressing, CatalogNodesFollowTheExtentsAndStopAfterThem) {
    DMedia m;
    m.HPlusVolStart = 100;
    m.setBlockSize(8);
    m.catNodeSize = 8;
    m.catalogExt = {{1000, 2}, {5000, 2}};
    const std::vector<std::pair<uint32_t, uint64_t>> cases = {
        {0, 100 + 8000}, {1, 100 + 8008}, {2, 100 + 40000}, {3, 100 + 40008}, {4, 0}};
    for (auto [node, sector] : cases)
        EXPECT_EQ(m.catalogNodeToSector(node), sector) << "node " << node;

    // An extent that is not a whole number of nodes: the next node starts in the next extent.
    m.catNodeSize = 6;
    m.catalogExt = {{10, 2}, {20, 1}};
    EXPECT_EQ(m.catalogNodeToSector(2), 100 + 80 + 12);
    EXPECT_EQ(m.catalogNodeToSector(3), 100 + 160 + 6); // whole nodes only are counted off
    EXPECT_EQ(m.catalogNodeToSector(4), 0u);

    m.catNodeSize = 0;
    EXPECT_EQ(m.catalogNodeToSector(0), 0u);
    m.extNodeSize = 8;
    m.extentsExt = {{1000, 2}};
    EXPECT_EQ(m.extentsNodeToSector(0x80000001u), 0u);
    EXPECT_EQ(m.extentsNodeToSector(1), 100 + 8008);
}

TEST(HFSPlusNodeAddressing, NodesAfterAHoleKeepTheirPlaceAndNoneInItIsRead) {
    // Blocks of 8 sectors, the volume at sector 100; a hole of 3 blocks between two extents.
    const std::vector<Extent> withHole{{1000, 2}, {0, 3}, {5000, 2}};
    struct Node {
        uint32_t number;
        uint64_t sector; // 0: none
        uint64_t left;   // sectors from the node to the end of what its extent may be read to
    };
    struct Case {
        const char* what;
        std::vector<Extent> extents;
        int32_t nodeSectors;
        std::vector<Node> nodes;
    };
    const Case cases[] = {
        {"nodes of a block",
         withHole,
         8,
         {{1, 100 + 8008, 8}, {2, 0, 0}, {4, 0, 0}, {5, 100 + 40000, 16}, {6, 100 + 40008, 8}, {7, 0, 0}}},
        // Nodes of two blocks, an extent cut at the volume's end after 3 of its 8 blocks: node 1
        // would end past the cut, so it is the hole's, and node 4 is the next extent's first.
        {"a cut inside a node",
         {{1000, 3}, {0, 5}, {5000, 4}},
         16,
         {{0, 100 + 8000, 16}, {1, 0, 0}, {3, 0, 0}, {4, 100 + 40000, 32}}},
        // 2^31 blocks of 8 one-sector nodes: the node numbers end inside it.
        {"a hole past the last node number",
         {{1000, 2}, {0, 1u << 31}, {5000, 2}},
         1,
         {{15, 100 + 8015, 1}, {16, 0, 0}, {INT32_MAX, 0, 0}, {UINT32_MAX, 0, 0}}},
    };
    for (bool catalog : {true, false})
        for (const Case& c : cases) {
            DMedia m;
            m.HPlusVolStart = 100;
            m.setBlockSize(8);
            (catalog ? m.catalogExt : m.extentsExt) = c.extents;
            (catalog ? m.catNodeSize : m.extNodeSize) = c.nodeSectors;
            for (const Node& n : c.nodes) {
                uint64_t left = 0;
                const uint64_t sector =
                    catalog ? m.catalogNodeToSector(n.number, &left) : m.extentsNodeToSector(n.number, &left);
                const std::string what = std::string(c.what) + (catalog ? ", catalog" : ", extents file") +
                                         ", node " + std::to_string(n.number);
                EXPECT_EQ(sector, n.sector) << what;
                if (n.sector != 0) {
                    EXPECT_EQ(left, n.left) << what;
                }
            }
        }
}

// A volume of 64 blocks of 4 KiB imaged only to block 32, 64 sectors into its disk. Its catalog
// lies in three extents: blocks 10-11 (the header node and an empty node), 40-41 past the
// cut (nodes 2 and 3) and 20-21 (leaf 4, the root folder "Vol", and leaf 5). Blocks 0-3 hold
// leaves naming the root folder "Decoy", met only by a reader that takes the hole for block 0.
class PartlyImagedCatalog : public ::testing::Test {
protected:
    static constexpr uint64_t kStart = 64;
    static constexpr uint32_t kBlock = 4096, kBlocks = 64, kImaged = 32;

    std::unique_ptr<DMedia> disk(uint32_t firstLeaf) {
        hfsfixture::Volume v(kBlock, kBlocks);
        for (uint32_t b = 0; b < 4; ++b)
            v.put(b, decoyLeaf(kBlock, u"Decoy", 2, 90 + b, 30).bytes());
        v.setExtentsFile(6, {headerNode(kBlock, 0, 0, 0, 0, 0, 1)}, kBlock);
        Node root(kBlock, 0xFF, 1, 5);
        root.add(cat(catalogKey(1, u"Vol"), folderRecord(2)));
        Node files(kBlock, 0xFF, 1, 0, 4);
        files.add(cat(catalogKey(2, u"a.txt"), fileRecord(16, 100, 1, {{30, 1}})));
        v.setCatalogFile({{10, 2}, {40, 2}, {20, 2}},
                         {{0, headerNode(kBlock, 1, 4, 2, firstLeaf, 5, 6)}, {4, root}, {5, files}}, kBlock);
        v.finish();
        Bytes image(kStart * 512, 0);
        const Bytes volume = v.bytes();
        image.insert(image.end(), volume.begin(), volume.begin() + kImaged * kBlock);
        writeFile(dir / "disk.img", image);
        return mediaFor(dir / "disk.img", image.size());
    }
    std::string partitionName(uint32_t firstLeaf) {
        auto m = disk(firstLeaf);
        Value entry = Value::dictionary();
        entry.set(keys::kContent, keys::kContentAppleHFS);
        entry.set(keys::kVolumeStart, kStart);
        entry.set(keys::kVolumeSizeInSectors, uint64_t{kBlocks} * kBlock / 512);
        entry.set(keys::kVolumeName, "Untitled 1");
        m->volumePMArray = {entry};
        m->getVolumeNamesGPT();
        return m->volumePMArray[0][keys::kVolumeName].toString();
    }
    // The lost-volume grading of the volume: its percentage and name.
    std::pair<uint64_t, std::string> graded(uint32_t firstLeaf) {
        auto m = disk(firstLeaf);
        m->HPlusVolStart = kStart;
        m->readVolumeHeaderAt(kStart, 1024);
        Value::Array grades;
        m->verifyVolumeAndGetData(grades, 0);
        if (m->volumeScanArray.empty())
            return {0, ""};
        const Value& found = m->volumeScanArray.back();
        EXPECT_EQ(grades.at(0).toUInt64(), found[keys::kVolumeValidity].toUInt64());
        return {found[keys::kVolumeValidity].toUInt64(), found[keys::kVolumeName].toString()};
    }
    TestApp app;
    TempDir dir;
};

TEST_F(PartlyImagedCatalog, TheRootFolderAfterAHoleNamesThePartitionAndOneInItNothing) {
    EXPECT_EQ(partitionName(4), "Vol");
    EXPECT_EQ(partitionName(2), "Untitled 1");
}

TEST_F(PartlyImagedCatalog, TheLostVolumeGradeCountsOnlyTheNodesThatCanBeRead) {
    EXPECT_EQ(graded(4), (std::pair<uint64_t, std::string>{100, "Vol"}));
    // The first leaf lies in the hole: the sweep finds 2 leaves among the 6 nodes in use.
    EXPECT_EQ(graded(2), (std::pair<uint64_t, std::string>{33, "Untitled"}));
}

HFSPlusForkData_ forkOf(uint64_t logicalSize, uint32_t totalBlocks) {
    HFSPlusForkData_ f{};
    f.logicalSize = logicalSize;
    f.totalBlocks = totalBlocks;
    return f;
}

TEST(HFSPlusForkExtents, KeptToTheVolumeAndToAConfirmedForkCount) {
    // Blocks of 4096 bytes, a volume of 1000 blocks.
    using List = std::vector<Extent>;
    const List twoPast{{10, 96}, {65536, 1u << 31}};
    const List firstHuge{{10, 1u << 31}};
    struct Case {
        const char* what;
        List extents;
        HFSPlusForkData_ fork;
        List kept;
    };
    const Case cases[] = {
        {"second past the end, count confirmed", twoPast, forkOf(96 * 4096, 96), {{10, 96}}},
        {"second past the end, count unconfirmed", twoPast, forkOf(0, 96), {{10, 96}}},
        {"huge first, count confirmed: cut at it", firstHuge, forkOf(96 * 4096, 96), {{10, 96}}},
        {"huge first, count unconfirmed: cut at the volume", firstHuge, forkOf(96 * 4096, 95), {{10, 990}}},
        {"a count of 0 confirms nothing", firstHuge, forkOf(0, 0), {{10, 990}}},
        {"count ends inside the second extent: cut there",
         {{10, 4}, {20, 8}, {40, 8}},
         forkOf(6 * 4096, 6),
         {{10, 4}, {20, 2}}},
        {"count larger than the extents", {{10, 4}, {20, 8}}, forkOf(100 * 4096, 100), {{10, 4}, {20, 8}}},
        {"a dropped extent keeps its place as a hole",
         {{10, 4}, {5000, 8}, {40, 8}},
         forkOf(0, 1),
         {{10, 4}, {0, 8}, {40, 8}}},
        {"the part past the end of a crossing extent is a hole",
         {{10, 4}, {996, 8}, {40, 8}},
         forkOf(0, 1),
         {{10, 4}, {996, 4}, {0, 4}, {40, 8}}},
        {"holes in a row are one",
         {{10, 4}, {5000, 8}, {1u << 31, 1u << 31}, {40, 8}},
         forkOf(0, 1),
         {{10, 4}, {0, 8 + (uint64_t{1} << 31)}, {40, 8}}},
        {"a confirmed count still ends the list",
         {{10, 4}, {5000, 8}, {40, 8}},
         forkOf(14 * 4096, 14),
         {{10, 4}, {0, 8}, {40, 2}}},
        {"a hole the confirmed count ends is dropped",
         {{10, 4}, {5000, 8}, {40, 8}},
         forkOf(10 * 4096, 10),
         {{10, 4}}},
        {"ends exactly at the volume's end", {{990, 10}, {1000, 1}}, forkOf(0, 1), {{990, 10}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(forkExtentsInVolume(c.extents, c.fork, 4096, 1000), c.kept) << c.what;
}

TEST(HFSPlusCatalogExtents, OverflowRecordsAreKeptToTheVolumeAndToAConfirmedForkCount) {
    // The catalog's header lists 2 blocks of 4; the overflow record for the rest (file ID 4)
    // adds 2 more and then 2^31 blocks past a volume of 64.
    TestApp app;
    TempDir dir;
    hfsfixture::Volume v(512, 64);
    Node leaf(512, 0xFF, 1);
    leaf.add(cat(extentKey(4, 0, 2), extentRecord({{30, 2}, {40, 1u << 31}})));
    v.setExtentsFile(10, {headerNode(512, 1, 1, 1, 1, 1, 2), leaf}, 512);
    v.finish();
    writeFile(dir / "x.img", v.bytes());
    auto media = mediaFor(dir / "x.img", v.sizeInBytes());
    media->vib.blockSize = 512;
    media->setBlockSize(1);
    media->extNodeSize = 1;
    media->extRootNode = 1;
    media->extentsExt = {{10, 2}};
    media->vib.catalogFile.extents.extDesc[0] = {20, 2};
    media->vib.catalogFile.totalBlocks = 4;
    media->vib.catalogFile.logicalSize = 4 * 512;
    media->completeCatalogExtents(64);
    EXPECT_EQ(media->catalogExt, (std::vector<Extent>{{20, 2}, {30, 2}}));
    media->vib.catalogFile.logicalSize = 0; // the count is no longer confirmed: the volume's end cuts
    media->completeCatalogExtents(64);
    EXPECT_EQ(media->catalogExt, (std::vector<Extent>{{20, 2}, {30, 2}, {40, 24}}));
}

// An extents-overflow tree of 512-byte nodes in blocks of 512 bytes: an index root (node 1)
// over two leaves (2, 3) chained by fLink.
class OverflowLookup : public ::testing::Test {
protected:
    void build(uint32_t leaf3FLink = 0, uint32_t rootFirstKeyStart = 0, uint32_t leaf3Count = 5) {
        hfsfixture::Volume v(512, 64);
        Node root(512, 0, 2);
        root.add(cat(extentKey(50, 0, rootFirstKeyStart), {0, 0, 0, 2}))
            .add(cat(extentKey(50, 0, 80), {0, 0, 0, 3}));
        Node leaf2(512, 0xFF, 1, 3);
        leaf2.add(cat(extentKey(49, 0, 8), extentRecord({{7, 1}})))
            .add(cat(extentKey(50, 0, 40), extentRecord({{100, 10}, {120, 10}, {140, 20}})));
        Node leaf3(512, 0xFF, 1, leaf3FLink, 2);
        leaf3.add(cat(extentKey(50, 0, 80), extentRecord({{200, leaf3Count}, {300, 0}, {0, 9}, {400, 5}})))
            .add(cat(extentKey(50, 0xFF, 0), extentRecord({{500, 1}})));
        v.setExtentsFile(10, {headerNode(512, 2, 1, 3, 2, 3, 4), root, leaf2, leaf3}, 512);
        v.finish();
        writeFile(dir / "x.img", v.bytes());
        media = mediaFor(dir / "x.img", v.sizeInBytes());
        media->setBlockSize(1);
        media->extNodeSize = 1;
        media->extRootNode = 1;
        media->extentsExt = {{10, 4}};
    }
    TestApp app;
    TempDir dir;
    std::unique_ptr<DMedia> media;
};

TEST_F(OverflowLookup, CollectsRecordsAcrossLeavesUntilTheTotalIsCovered) {
    build();
    auto all = media->extentsForID(50, 0, 40, 100);
    ASSERT_TRUE(all);
    // The second record stops at its first zero start block.
    EXPECT_EQ(*all, (std::vector<Extent>{{100, 10}, {120, 10}, {140, 20}, {200, 5}, {300, 0}}));

    auto first = media->extentsForID(50, 0, 40, 60);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 3u);

    auto missing = media->extentsForID(51, 0, 0, 10);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST_F(OverflowLookup, NodesClaimingMoreRecordsThanFitAreReadInsideThemselves) {
    // 65,535 records claimed in a 512-byte node: their offset table would begin before the
    // node. Such a node holds no record it can be trusted with; what the others hold stays.
    const std::vector<Extent> firstLeaf{{100, 10}, {120, 10}, {140, 20}};
    for (auto [node, expected] : {std::pair{1u, std::vector<Extent>{}}, std::pair{2u, std::vector<Extent>{}},
                                  std::pair{3u, firstLeaf}}) {
        build();
        Bytes image = readAll(dir / "x.img");
        putBE16(image, (10 + node) * 512 + 10, 0xFFFF);
        writeFile(dir / "x.img", image);
        const auto claimed = media->extentsForID(50, 0, 40, 100);
        ASSERT_TRUE(claimed) << "node " << node;
        EXPECT_EQ(*claimed, expected) << "node " << node;
    }
}

TEST_F(OverflowLookup, NoRootNoMatchAndLoopingLinksEndTheLookup) {
    // Leaf 3 links to itself and its record covers no blocks, so it matches on every visit.
    build(/*leaf3FLink=*/3, /*rootFirstKeyStart=*/60, /*leaf3Count=*/0);
    // Root's first key is above the one asked for: nothing.
    auto below = media->extentsForID(50, 0, 40, 100);
    ASSERT_TRUE(below);
    EXPECT_TRUE(below->empty());
    auto looped = media->extentsForID(50, 0, 80, 1000);
    ASSERT_TRUE(looped);
    EXPECT_EQ(looped->size(), 2u);

    media->extRootNode = 0;
    EXPECT_FALSE(media->extentsForID(50, 0, 40, 100));
}

} // namespace
