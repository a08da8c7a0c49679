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

// A partly imaged disk: a volume of 2048 blocks, 1 MiB into its disk, imaged up to block 1024.
// Its catalog (4 KiB nodes) lies in three extents: block 10 (header, leaf 1, the index root 2),
// the second (leaves 5 and 6) and block 40 (the last two leaves, numbered after the second's
// nodes, sparsely). Leaf 1 holds the root folder, folders fa to fd and fa's two files; leaves
// 5 and 6 one file of fb each; the last two leaves two files each of fc and fd. Blocks 0 to 3
// hold leaves that only a reader taking the second extent's hole for block 0 would meet.
enum class Second {
    Past,     // blocks 1500-1503, past the cut
    Crossing, // blocks 1022-1025: leaf 5 inside the image, leaf 6 past the cut
    Huge,     // 2^31 blocks from block 65536
};
constexpr uint32_t kImagedBlocks = 1024;
constexpr uint64_t kDiskStart = 1 << 20;

Bytes partlyImagedDisk(Second second, bool loopingIndex, bool imagedWhole = false) {
    hfsfixture::Volume v(kBlock, kVolumeBlocks);
    for (uint32_t b = 0; b < 4; ++b)
        v.put(b, decoyLeaf(kBlock, u"Decoy", 20, 900 + b, 300).bytes());
    v.setExtentsFile(4, {headerNode(kBlock, 0, 0, 0, 0, 0, 1)}, kBlock);
    const uint32_t start2 = second == Second::Past ? 1500 : second == Second::Crossing ? 1022 : 65536;
    const uint32_t count2 = second == Second::Huge ? 1u << 31 : 4;
    const uint32_t c = 4 + count2 + 1, d = 4 + count2 + 3; // the last two leaves

    uint32_t nextID = 100;
    auto file = [&](uint32_t parent, const std::u16string& name) {
        const uint32_t id = nextID++;
        v.put(200 + id - 100, Bytes(kBlock, static_cast<uint8_t>(id)));
        return cat(catalogKey(parent, name), fileRecord(id, 1000, 1, {{200 + id - 100, 1}}));
    };
    Node a(kBlock, 0xFF, 1, 5), b1(kBlock, 0xFF, 1, 6, 1), b2(kBlock, 0xFF, 1, c, 5);
    Node cLeaf(kBlock, 0xFF, 1, d, 6), dLeaf(kBlock, 0xFF, 1, 0, c);
    a.add(cat(catalogKey(1, u"Vol"), folderRecord(2)));
    for (char16_t f : {u'a', u'b', u'c', u'd'})
        a.add(cat(catalogKey(2, std::u16string{u'f', f}), folderRecord(20 + (f - u'a'))));
    a.add(file(20, u"a1.txt")).add(file(20, u"a2.txt"));
    b1.add(file(21, u"b1.txt"));
    b2.add(file(21, u"b2.txt"));
    cLeaf.add(file(22, u"c1.txt")).add(file(22, u"c2.txt"));
    dLeaf.add(file(23, u"d1.txt")).add(file(23, u"d2.txt"));
    auto pointer = [](uint32_t parent, const std::u16string& name, uint32_t child) {
        Bytes r = catalogKey(parent, name);
        r.resize(r.size() + 4);
        putBE32(r, r.size() - 4, child);
        return r;
    };
    Node root(kBlock, 0, 2, loopingIndex ? 2 : 0);
    root.add(pointer(1, u"Vol", 1))
        .add(pointer(21, u"b1.txt", 5))
        .add(pointer(21, u"b2.txt", 6))
        .add(pointer(22, u"c1.txt", c))
        .add(pointer(23, u"d1.txt", d));
    std::vector<std::pair<uint32_t, Node>> nodes{{0, headerNode(kBlock, 2, 2, 13, 1, d, 4 + count2 + 4, 4)},
                                                 {1, a},
                                                 {2, root},
                                                 {c, cLeaf},
                                                 {d, dLeaf}};
    if (second != Second::Huge) // the huge extent lies past the volume as a whole
        nodes.insert(nodes.end(), {{5, b1}, {6, b2}});
    v.setCatalogFile({{kCatalog, 4}, {start2, count2}, {40, 4}}, nodes, kBlock);
    v.finish();
    Bytes disk(kDiskStart, 0);
    const Bytes volume = v.bytes();
    disk.insert(disk.end(), volume.begin(),
                volume.begin() +
                    static_cast<std::ptrdiff_t>(imagedWhole ? volume.size() : kImagedBlocks * kBlock));
    return disk;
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
        return filesListed(volumeImage(damage), 0, uint64_t{kVolumeBlocks} * kBlock / 512, scan);
    }
    std::set<std::string> filesListed(const Bytes& image, uint64_t startSector, uint64_t sectors, Scan scan) {
        const auto path = dir / "v.img";
        writeFile(path, image);
        auto v = partitionVolume(path, startSector, sectors);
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

TEST_F(CatalogExtents, NodesAfterAStretchPastAPartlyImagedVolumeAreReadWhereTheyLie) {
    // The partition as the partly imaged disk holds it, and the whole volume.
    auto listed = [&](Second second, bool looping, Scan scan, bool whole = false) {
        const uint32_t blocks = whole ? kVolumeBlocks : kImagedBlocks;
        return filesListed(partlyImagedDisk(second, looping, whole), kDiskStart / 512,
                           uint64_t{blocks} * kBlock / 512, scan);
    };
    const std::set<std::string> all = listed(Second::Past, false, Scan::Normal, true);
    ASSERT_EQ(all.size(), 8u);
    // The files the readable leaves hold.
    auto readable = [&](std::initializer_list<const char*> lost) {
        std::set<std::string> files;
        for (const std::string& path : all)
            if (std::none_of(lost.begin(), lost.end(),
                             [&](const char* name) { return path.ends_with(name); }))
                files.insert(path);
        return files;
    };
    const std::set<std::string> pastTheCut = readable({"/b1.txt", "/b2.txt"});
    const std::set<std::string> crossingTheCut = readable({"/b2.txt"});
    ASSERT_EQ(pastTheCut.size(), 6u);
    for (Scan scan : {Scan::Normal, Scan::Advanced}) {
        EXPECT_EQ(listed(Second::Past, false, scan, true), all) << "scan " << static_cast<int>(scan);
        // Through the index and, with the index looping, through the sweep of the catalog file.
        for (bool looping : {false, true}) {
            const std::string what =
                "scan " + std::to_string(static_cast<int>(scan)) + (looping ? ", swept" : "");
            EXPECT_EQ(listed(Second::Past, looping, scan), pastTheCut) << what;
            EXPECT_EQ(listed(Second::Crossing, looping, scan), crossingTheCut) << what;
            EXPECT_EQ(listed(Second::Huge, looping, scan), pastTheCut) << what;
        }
    }
}

} // namespace
