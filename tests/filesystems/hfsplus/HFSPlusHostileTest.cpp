// Damaged and hostile HFS+ volumes: the tree scan ends every time, frees every node once, and
// hands the tree nothing that reaches outside the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "common/ByteOrder.h"
#include "common/Keys.h"
#include "core/Volume.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace {

using namespace hfsfixture;
using Ops = TreeBuildingOps;

Bytes readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

ScanRequest request(const char* mode) {
    return ScanRequest::fromArray(ScanRequest::Entry::Tree, {Value(mode), Value(0)});
}

// A tree scan of the partition of an image at these bytes, as the scan entry runs it.
std::unique_ptr<::Volume> treeScan(const std::filesystem::path& image, uint64_t offset, uint64_t size,
                                   const char* mode = keys::kNormalScan) {
    auto v = ::Volume::initWithDictionary(disk::partitionDict(image, 512, offset, size, "HFS", keys::kContentAppleHFS));
    if (v)
        v->startMakingTree(request(mode));
    return v;
}

// Where a catalog key (parent, name) lies in an image: the byte offset of its key length.
size_t findCatalogKey(const Bytes& image, uint32_t parentID, const std::u16string& name) {
    const Bytes key = catalogKey(parentID, name);
    const auto at = std::search(image.begin(), image.end(), key.begin(), key.end());
    return at == image.end() ? std::string::npos : static_cast<size_t>(at - image.begin());
}

class HFSPlusHostile : public ::testing::Test {
protected:
    TestApp app;
    TempDir dir;
};

TEST_F(HFSPlusHostile, EmptyFolderWithoutItsParentIsFreedOnceInBothModes) {
    // One changed byte of the folder's key names a parent that does not exist: the folder
    // becomes an orphan, is placed under "Lost Folders", and the clean-up drops it as empty.
    VEMLO_CORPUS_IMAGE(path, "hfsplus");
    Bytes image = readAll(path);
    const size_t key = findCatalogKey(image, 2, u"Empty Folder");
    ASSERT_NE(key, std::string::npos);
    image[key + 5] = 0xF0; // parent 2 becomes 240
    writeFile(dir / "orphan.img", image);
    for (const char* mode : {keys::kNormalScan, keys::kAdvancedScan}) {
        auto intact = treeScan(path, 0, image.size(), mode);
        auto v = treeScan(dir / "orphan.img", 0, image.size(), mode);
        ASSERT_TRUE(v && v->dirRoot && intact && intact->dirRoot) << mode;
        EXPECT_FALSE(recovered::find(v->dirRoot, "/Empty Folder")) << mode;
        EXPECT_FALSE(recovered::find(v->dirRoot, "/Lost Folders")) << mode; // it held nothing
        EXPECT_EQ(v->dirRoot.load()->fileCount, intact->dirRoot.load()->fileCount) << mode;
        EXPECT_EQ(v->dirRoot.load()->fileSize, intact->dirRoot.load()->fileSize) << mode;
        Ops::freeNDir(v->dirRoot);
        Ops::freeNDir(intact->dirRoot);
    }
}

// A 64-block volume of 512-byte blocks at sector 16 of a disk, and a second partition right
// after it filled with 0xEE: what no file of the first may read.
class ExtentsInsideTheVolume : public HFSPlusHostile {
protected:
    static constexpr uint32_t kBlocks = 64;
    static constexpr uint64_t kStart = 16 * 512;
    void build(const std::vector<Bytes>& records, const std::vector<Node>& extentsTree) {
        hfsfixture::Volume v(512, kBlocks);
        for (uint32_t b = 24; b < kBlocks - 2; ++b)
            v.put(b, Bytes(512, static_cast<uint8_t>(b)));
        Node leaf(4096, 0xFF, 1);
        leaf.add(cat(catalogKey(2, u"docs"), folderRecord(20)));
        for (const Bytes& r : records)
            leaf.add(r);
        v.setExtentsFile(4, extentsTree, 512);
        v.setCatalogFile(8, {headerNode(4096, 1, 1, static_cast<uint32_t>(records.size() + 1), 1, 1, 2), leaf}, 4096);
        v.finish();
        Bytes disk(kStart, 0);
        const Bytes volume = v.bytes();
        disk.insert(disk.end(), volume.begin(), volume.end());
        disk.insert(disk.end(), 64 * 512, 0xEE);
        writeFile(dir / "disk.img", disk);
    }
    static Bytes file(const std::u16string& name, uint32_t id, uint32_t blocks, const ExtentList& extents) {
        return cat(catalogKey(20, name), fileRecord(id, blocks * 512, blocks, extents));
    }
    NewDir* scan() {
        volume = treeScan(dir / "disk.img", kStart, static_cast<uint64_t>(kBlocks) * 512);
        return volume ? volume->dirRoot.load() : nullptr;
    }
    std::unique_ptr<::Volume> volume;
};

TEST_F(ExtentsInsideTheVolume, ExtentsReachingPastTheVolumeAreCutAndTheFileCountedIncomplete) {
    ExtentList eight;
    for (uint32_t b = 30; b < 38; ++b)
        eight.push_back({b, 1});
    Node overflow(512, 0xFF, 1);
    overflow.add(cat(extentKey(33, 0, 8), extentRecord({{60, 10}})));
    build({file(u"inside.bin", 30, 4, {{24, 4}}), file(u"across.bin", 31, 10, {{58, 10}}),
           file(u"beyond.bin", 32, 2, {{kBlocks + 5, 2}}), file(u"overflow.bin", 33, 18, eight)},
          {headerNode(512, 1, 1, 1, 1, 1, 2), overflow});
    NewDir* root = scan();
    ASSERT_TRUE(root);
    struct Case {
        const char* path;
        uint64_t blocks; // inside the volume
        uint8_t complete;
    };
    for (const Case& c : {Case{"/docs/inside.bin", 4, kCompleteUnknown}, Case{"/docs/across.bin", 6, kCompleteBad},
                          Case{"/docs/beyond.bin", 0, kCompleteBad}, Case{"/docs/overflow.bin", 8 + 4, kCompleteBad}}) {
        NewDir* f = recovered::find(root, c.path);
        ASSERT_TRUE(f) << c.path;
        EXPECT_EQ(recovered::blockCount(f), c.blocks) << c.path;
        EXPECT_EQ(f->complete, c.complete) << c.path;
        for (const ExtP* e = f->extentList; e; e = e->next)
            EXPECT_LE(e->startBlock + e->blockCount, kBlocks) << c.path;
    }
    // The part inside is read; nothing of the next partition is.
    std::vector<uint8_t> bytes;
    const NewDir* across = recovered::find(root, "/docs/across.bin");
    for (const ExtP* e = across->extentList; e; e = e->next) {
        Bytes chunk(e->blockCount * 512);
        volume->readSector(volume->HPlusVolStart + e->startBlock, static_cast<int32_t>(e->blockCount), chunk.data());
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xEE), 0);
    EXPECT_EQ(bytes.front(), 58);
    Ops::freeNDir(root);
}

TEST_F(HFSPlusHostile, BlocksLargerThanANodeAddressesAreRefused) {
    // 32 MiB blocks are 65,536 sectors of 512 bytes, one more than a node's sectorsPerBlock
    // holds: the volume is refused instead of its files pointing at other blocks.
    for (uint32_t blockBytes : {1u << 24, 1u << 25}) {
        hfsfixture::Volume v(blockBytes, 4);
        v.setExtentsFile(1, {headerNode(4096, 0, 0, 0, 0, 0, 1)}, 4096);
        Node leaf(4096, 0xFF, 1);
        leaf.add(cat(catalogKey(2, u"a.bin"), fileRecord(30, 10, 1, {{3, 1}})));
        v.setCatalogFile(2, {headerNode(4096, 1, 1, 1, 1, 1, 2), leaf}, 4096);
        v.finish();
        std::filesystem::remove(dir / "big.img");
        v.write(dir / "big.img");
        app.controller.clear();
        auto volume = treeScan(dir / "big.img", 0, v.sizeInBytes());
        ASSERT_TRUE(volume && volume->dirRoot);
        NewDir* a = recovered::find(volume->dirRoot, "/a.bin");
        if (blockBytes == 1u << 24) {
            ASSERT_TRUE(a);
            EXPECT_EQ(a->sectorsPerBlock, 32768);
        } else {
            EXPECT_FALSE(a);
            EXPECT_EQ(volume->aborting.load(), 1);
            ASSERT_EQ(app.controller.alerts().size(), 1u);
            EXPECT_EQ(app.controller.alerts()[0].title, "!Can not process");
        }
        Ops::freeNDir(volume->dirRoot);
    }
}

TEST_F(HFSPlusHostile, FolderSumsStopAtTheLargestSizeInsteadOfWrapping) {
    // 16 MiB blocks, and a partition that claims 2^48 sectors. 256 files of 2^32 - 1 blocks and
    // one of 2^32 bytes: the sizes add up to exactly 2^64, which wraps a folder's sum to 0, and
    // the clean-up would then drop the folder with all its files as empty.
    constexpr uint32_t kBlock = 1u << 24;
    std::vector<CatalogEntry> entries{{2, u"big", folderRecord(16)}};
    for (uint32_t i = 0; i < 256; ++i) {
        const std::string n = "f" + std::to_string(1000 + i);
        entries.push_back({16, std::u16string(n.begin(), n.end()),
                           fileRecord(100 + i, uint64_t{0xFFFFFFFF} * kBlock, 0xFFFFFFFF, {{10, 0xFFFFFFFF}})});
    }
    entries.push_back({16, u"last", fileRecord(400, uint64_t{1} << 32, 256, {{10, 256}})});
    hfsfixture::Volume v(kBlock, 4);
    v.setExtentsFile(1, {headerNode(32768, 0, 0, 0, 0, 0, 1)}, 32768);
    v.setCatalogFile(2, catalogTree(entries, 32768), 32768);
    v.finish();
    v.write(dir / "sums.img");
    auto volume = treeScan(dir / "sums.img", 0, uint64_t{1} << 57);
    ASSERT_TRUE(volume && volume->dirRoot);
    NewDir* big = recovered::find(volume->dirRoot, "/big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->childrenArrayCount, 257u);
    EXPECT_EQ(big->fileSize, UINT64_MAX);
    EXPECT_EQ(volume->dirRoot.load()->fileSize, UINT64_MAX);
    EXPECT_EQ(volume->dataSize.load(), UINT64_MAX);
    Ops::freeNDir(volume->dirRoot);
}

// Where an image's catalog and extents-overflow files lie, from its header (or its alternate).
struct Layout {
    uint64_t catalogStart = 0, catalogBytes = 0, extentsStart = 0, extentsBytes = 0;
};
Layout layoutOf(const Bytes& image) {
    size_t h = 1024;
    if (loadBE16(&image[h]) != 0x482B && loadBE16(&image[h]) != 0x4858)
        h = image.size() - 1024;
    const uint64_t block = loadBE32(&image[h + 40]);
    auto fork = [&](size_t at, uint64_t& start, uint64_t& bytes) {
        start = loadBE32(&image[h + at + 16]) * block;
        bytes = loadBE32(&image[h + at + 20]) * block;
    };
    Layout l;
    fork(192, l.extentsStart, l.extentsBytes);
    fork(272, l.catalogStart, l.catalogBytes);
    return l;
}

class DamagedCorpusVolume : public ::testing::TestWithParam<const char*> {
protected:
    TestApp app;
    TempDir dir;
};

TEST_P(DamagedCorpusVolume, NeverCrashesAndKeepsEveryExtentInsideTheVolume) {
    // Random bytes over the catalog file mostly, now and then over the extents-overflow file
    // and the volume header, many times over and in both modes: the scan ends every time, with
    // a tree whose every file lies inside the volume.
    VEMLO_CORPUS_IMAGE(path, GetParam());
    const Bytes original = readAll(path);
    const Layout layout = layoutOf(original);
    ASSERT_GT(layout.catalogBytes, 0u);
    std::mt19937 random(14);
    for (int round = 0; round < 100; ++round) {
        Bytes image = original;
        const int hits = 1 + static_cast<int>(random() % 48);
        for (int i = 0; i < hits; ++i) {
            const unsigned where = random() % 8;
            const size_t at = where == 0   ? 1024 + random() % 512
                              : where == 1 ? layout.extentsStart + random() % layout.extentsBytes
                                           : layout.catalogStart + random() % layout.catalogBytes;
            image[at] = static_cast<uint8_t>(random());
        }
        writeFile(dir / "damaged.img", image);
        for (const char* mode : {keys::kNormalScan, keys::kAdvancedScan}) {
            app.controller.clear();
            auto v = treeScan(dir / "damaged.img", 0, image.size(), mode);
            ASSERT_TRUE(v);
            if (!v->dirRoot)
                continue;
            const uint64_t spb = static_cast<uint64_t>(std::max(v->blockSize(), 1));
            const uint64_t volumeBlocks = image.size() / 512 / spb;
            for (const NewDir* d : recovered::descendants(v->dirRoot))
                for (const ExtP* e = d->extentList; e; e = e->next)
                    EXPECT_LE(e->startBlock + e->blockCount, volumeBlocks) << GetParam() << " round " << round;
            Ops::freeNDir(v->dirRoot);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedCorpusVolume,
                         ::testing::Values("hfsplus", "hfsplus_journaled", "hfsx", "hfsplus_nocatroot"));

} // namespace
