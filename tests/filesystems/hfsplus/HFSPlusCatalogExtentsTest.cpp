// Catalog-file extents that the volume header gets wrong: a scan reads only what lies inside the
// volume, ends, and lists what the intact volume lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/Keys.h"
#include "core/Volume.h"
#include "HFSPlusPartitionVolume.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace {

using namespace hfsfixture;
using Ops = TreeBuildingOps;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kVolumeBlocks = 2048;
constexpr uint32_t kCatalog = 10; // the catalog file's first block
constexpr uint32_t kFiles = 17;
constexpr size_t kCatalogFork = 272; // in the volume header
constexpr size_t kSecondExtent = kCatalogFork + 24;

enum class Damage {
    None,
    SecondExtentPastTheEnd, // starts far past the volume's end, 2^31 blocks
    HugeFirstExtent,        // 2^31 blocks from the catalog's start
    TwoExtents,             // the catalog in two extents; the count covers the first only
    VolumeCountBelowCatalog,
};

// A journaled volume of 4 KiB blocks whose catalog (4 KiB nodes, 16 blocks) holds a folder and
// 17 files in two leaves under an index root, node 3; its journal holds an old copy of a leaf
// with two files since deleted.
Bytes volumeImage(Damage damage) {
    hfsfixture::Volume v(kBlock, kVolumeBlocks);
    v.setExtentsFile(4, {headerNode(kBlock, 0, 0, 0, 0, 0, 1)}, kBlock);
    std::vector<CatalogEntry> entries{{2, u"docs", folderRecord(20)}};
    for (uint32_t i = 0; i < kFiles; ++i) {
        const std::string name = "file-" + std::to_string(10 + i) + ".txt";
        entries.push_back({20, std::u16string(name.begin(), name.end()),
                           fileRecord(100 + i, 1000 + i, 1, {{200 + i, 1}})});
        v.put(200 + i, Bytes(kBlock, static_cast<uint8_t>(i + 1)));
    }
    const std::vector<Node> tree = catalogTree(entries, kBlock);
    if (getBE16(tree[0].bytes(), 14) != 2 || getBE16(tree[3].bytes(), 8) != 0x0002)
        throw std::logic_error("the catalog is not of depth 2 under index node 3");

    putBE32(v.header, 4, 0x2000); // journaled
    putBE32(v.header, 12, 48);    // journal info block
    Bytes info(kBlock, 0);
    putBE64(info, 36, uint64_t{50} * kBlock);
    putBE64(info, 44, uint64_t{16} * kBlock);
    v.put(48, info);
    Node old(kBlock, 0xFF, 1);
    old.add(cat(catalogKey(20, u"gone-1.jpg"), fileRecord(300, 5000, 2, {{300, 2}})))
        .add(cat(catalogKey(20, u"gone-2.jpg"), fileRecord(301, 100, 1, {{302, 1}})));
    Bytes journal(16 * kBlock, 0);
    std::copy(old.bytes().begin(), old.bytes().end(), journal.begin() + 2 * kBlock);
    v.put(50, journal);

    auto loopLevel2 = [&] { // the root's forward link points to itself
        Bytes fLink(4, 0);
        putBE32(fLink, 0, 3);
        v.put(kCatalog + 3, fLink);
    };
    if (damage == Damage::TwoExtents) {
        // Nodes 2 and 3 (a leaf and the root) in a second extent at block 40; the logical size
        // counts both extents, so the count of the first alone is not taken.
        v.setCatalogFile(kCatalog, {tree[0], tree[1]}, kBlock, 2);
        Bytes rest;
        for (size_t n = 2; n < tree.size(); ++n)
            rest.insert(rest.end(), tree[n].bytes().begin(), tree[n].bytes().end());
        v.put(40, rest);
        putBE64(v.header, kCatalogFork, uint64_t{4} * kBlock);
        putBE32(v.header, kSecondExtent, 40);
        putBE32(v.header, kSecondExtent + 4, 2);
    } else {
        v.setCatalogFile(kCatalog, tree, kBlock, 16);
    }
    if (damage == Damage::SecondExtentPastTheEnd) {
        putBE32(v.header, kSecondExtent, 65536);
        putBE32(v.header, kSecondExtent + 4, 1u << 31);
        loopLevel2();
    } else if (damage == Damage::HugeFirstExtent) {
        putBE32(v.header, kCatalogFork + 20, 1u << 31);
        loopLevel2();
    } else if (damage == Damage::VolumeCountBelowCatalog) {
        putBE32(v.header, 44, kCatalog - 5);
    }
    v.finish();
    return v.bytes();
}

enum class Scan { Normal, Advanced, DeletedFiles };

std::string pathOf(const NewDir* d) {
    std::string path;
    for (; d && d->pndirPointer; d = d->pndirPointer)
        path = "/" + recovered::utf8(Ops::fileNameOfDir(d)) + path;
    return path;
}

class CatalogExtents : public ::testing::Test {
protected:
    // The paths of the files a scan of the image lists.
    std::set<std::string> filesListed(Damage damage, Scan scan) {
        const auto path = dir / "v.img";
        writeFile(path, volumeImage(damage));
        auto v = partitionVolume(path, 0, uint64_t{kVolumeBlocks} * kBlock / 512);
        if (scan == Scan::DeletedFiles)
            v->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
        else
            v->startMakingTree(ScanRequest::fromArray(
                ScanRequest::Entry::Tree,
                {Value(scan == Scan::Normal ? keys::kNormalScan : keys::kAdvancedScan), Value(0)}));
        std::set<std::string> files;
        if (NewDir* root = v->dirRoot) {
            for (const NewDir* d : recovered::descendants(root))
                if (d->fileType == 2)
                    files.insert(pathOf(d));
            Ops::freeNDir(root);
        }
        return files;
    }
    static bool listsEveryLiveFile(const std::set<std::string>& files) {
        for (uint32_t i = 0; i < kFiles; ++i)
            if (!files.contains("/docs/file-" + std::to_string(10 + i) + ".txt"))
                return false;
        return true;
    }
    TestApp app;
    TempDir dir;
};

TEST_F(CatalogExtents, DamagedExtentCountsAndALoopingIndexListWhatTheIntactVolumeLists) {
    // With the level-2 index unsound the scans sweep the catalog file node by node: only its
    // nodes inside the volume, and only as many as the catalog's own count confirms.
    for (Scan scan : {Scan::Normal, Scan::Advanced, Scan::DeletedFiles}) {
        const std::set<std::string> intact = filesListed(Damage::None, scan);
        if (scan == Scan::DeletedFiles) {
            EXPECT_EQ(intact.size(), 2u);
        } else {
            EXPECT_TRUE(listsEveryLiveFile(intact));
        }
        for (Damage damage : {Damage::SecondExtentPastTheEnd, Damage::HugeFirstExtent})
            EXPECT_EQ(filesListed(damage, scan), intact)
                << "scan " << static_cast<int>(scan) << ", damage " << static_cast<int>(damage);
    }
}

TEST_F(CatalogExtents, ExtentsTheHeaderCountMissesOrAVolumeCountTooSmallLoseNoFile) {
    for (Damage damage : {Damage::TwoExtents, Damage::VolumeCountBelowCatalog})
        for (Scan scan : {Scan::Normal, Scan::Advanced}) {
            const std::set<std::string> files = filesListed(damage, scan);
            EXPECT_TRUE(listsEveryLiveFile(files))
                << "scan " << static_cast<int>(scan) << ", damage " << static_cast<int>(damage);
        }
}

} // namespace
