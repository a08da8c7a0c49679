/*
 * Builds small APFS containers in memory, sweeps them and checks the recovered names, bytes,
 * deleted marks and figures. A test puts nodes and data blocks into a Container, and Scan writes
 * it to a temporary file, sets up the media and state, and runs the sector or the block variant
 * over it. Results are read back from the tree under state.dirRoot and from the pass's figures. A
 * Scan is meant for one sweep, so tests that compare variants build a new one for each.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "device/DMedia.h"
#include "filesystems/apfs/ApfsRecovery.h"
#include "support/ApfsFixtures.h"
#include "support/DiskFixture.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

using namespace apfsfixture;

namespace {

// A container image in a file, swept through a pass object. The container starts
// `leadBytes` into the file (what lies before it is zeros).
struct Scan {
    // Members are destroyed in reverse order, so the pass goes before the state, table and media
    // it was built over.
    TestApp app;
    TempDir dir;
    std::unique_ptr<DMedia> media;
    BTreeTableClass btree;
    FileSystemPassState state;
    // The atomic makes Scan neither copyable nor movable, which the stopTreeThread callback relies
    // on: it captures this.
    std::atomic<bool> stop{false};
    std::optional<ApfsRecovery> pass;

    // leadBytes should be a multiple of bps, because the volume start is a whole sector number.
    // startPos and endPos are percentages of the volume; both zero means no range.
    explicit Scan(const Bytes& container, int bps = 512, uint64_t leadBytes = 0, float startPos = 0,
                  float endPos = 0) {
        Bytes image(leadBytes, 0);
        image.insert(image.end(), container.begin(), container.end());
        writeFile(dir / "apfs.img", image);
        media = disk::media(dir / "apfs.img", bps);
        media->setHPlusVolStart(leadBytes / bps);
        // The size covers the container without the lead, so percentages and block counts are
        // relative to the container.
        media->setSizeInSect(container.size() / bps);
        state.stopTreeThread = [this] { return stop.load(); };
        state.dirRoot = recovered::makeRoot(&btree);
        state.btree = &btree;
        pass.emplace(*media, state, startPos, endPos);
    }
    ~Scan() { TreeBuildingOps::freeNDir(state.dirRoot); }

    bool sectors() { return pass->startAPFSFileSystemRecovery(); }
    bool blocks() { return pass->startAPFSFileSystemRecoveryVolumeRecovery(); }
    NewDir* at(const std::string& path) const { return recovered::find(state.dirRoot, path); }
    // Gives the file's bytes as text, or a marker in angle brackets, so a failed comparison shows
    // whether the node was missing or its data could not be read.
    std::string bytesOf(const std::string& path) {
        const NewDir* node = at(path);
        if (!node)
            return "<missing>";
        const auto bytes = recovered::readFileAtDeviceSectors(*media, node);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
    }
    // Lists direct children in the order of the child list, not the whole subtree.
    std::vector<std::u16string> namesUnder(const NewDir* folder) const {
        std::vector<std::u16string> names;
        for (const NewDir* c : recovered::children(folder))
            names.push_back(NewDirOps::fileNameOfDir(c));
        return names;
    }
};

// Pads with zeros to a full block; the text must fit in kBlock bytes. What follows a file's end in
// its last block is therefore zero.
Bytes dataBlock(const std::string& text) {
    Bytes b(kBlock, 0);
    std::copy(text.begin(), text.end(), b.begin());
    return b;
}

} // namespace

TEST(ApfsSweep, NewestCopiesWinAndInodesOnlyInOldCopiesAreDeleted) {
    Container c(64);
    c.put(1, volumeSuperblock(9, 0xA1, 0, 1027, "Vol"));
    // The newer copy of the root leaf lies before the older one: the copy found first does not win.
    c.put(10, rootLeaf(1027, 9,
                       {folder(16, 2, "Docs"), file(20, 16, "new name.txt", 10), extent(20, 0, kBlock, 42)}));
    c.put(11, rootLeaf(1027, 5,
                       {folder(16, 2, "Docs"), file(20, 16, "old name.txt", 5), extent(20, 0, kBlock, 40),
                        file(21, 16, "gone.txt", 8), extent(21, 0, kBlock, 41)}));
    // Block 40 belongs to the older copy of inode 20. If its extent won over the newer one, "new
    // name.txt" would not read as "new data!!".
    c.put(40, dataBlock("hello"));
    c.put(41, dataBlock("deleted!"));
    c.put(42, dataBlock("new data!!"));
    for (const bool blocks : {false, true}) {
        Scan scan(c.bytes);
        ASSERT_TRUE(blocks ? scan.blocks() : scan.sectors());
        EXPECT_EQ(scan.bytesOf("/Docs/new name.txt"), "new data!!");
        EXPECT_EQ(scan.at("/Docs/new name.txt")->deleted, 0);
        EXPECT_FALSE(scan.at("/Docs/old name.txt"));
        EXPECT_EQ(scan.bytesOf("/Docs/gone.txt"), "deleted!");
        // Inode 21 stands in the older copy alone, so it is recovered but marked deleted. Docs is
        // in both copies and stays current.
        EXPECT_EQ(scan.at("/Docs/gone.txt")->deleted, 1);
        EXPECT_EQ(scan.at("/Docs")->deleted, 0);
        EXPECT_EQ(scan.state.fileCount, 2u);
        EXPECT_EQ(scan.state.folderCount, 1u);
        // 10 bytes of "new name.txt" plus 8 of "gone.txt". The older version of inode 20, with 5
        // bytes, adds nothing.
        EXPECT_EQ(scan.state.dataSize, 18u);
    }
}

TEST(ApfsSweep, ExtentsAreFiledOnceInOffsetOrder) {
    Container c(64);
    // The same extent met in two node copies, and a file's extents out of order in its node.
    c.put(10, rootLeaf(1027, 3,
                       {file(20, 2, "frag.bin", kBlock + 1000), extent(20, kBlock, kBlock, 52),
                        extent(20, 0, kBlock, 50)}));
    c.put(11, rootLeaf(1027, 2, {extent(20, 0, kBlock, 50)}));
    Bytes first(kBlock, 'a');
    Bytes second(kBlock, 'b');
    c.put(50, first);
    // Block 51 lies between the two extents and is not part of the file. Its 'x' bytes would show
    // up if the extents were joined into one run.
    c.put(51, Bytes(kBlock, 'x'));
    c.put(52, second);
    Scan scan(c.bytes);
    ASSERT_TRUE(scan.sectors());
    const NewDir* frag = scan.at("/frag.bin");
    ASSERT_TRUE(frag);
    EXPECT_EQ(frag->extentCount, 2u);
    // With 512-byte sectors a block is eight sectors, so block 50 starts at sector 400 and block
    // 52 at 416.
    EXPECT_EQ(frag->extentList->startBlock, 50u * 8);
    EXPECT_EQ(frag->extentList->blockCount, 8u);
    EXPECT_EQ(frag->extentList->next->startBlock, 52u * 8);
    // The extent covers a whole block, but 4096 of the file's 5096 bytes are already placed, so
    // its run is cut to what the last 1000 bytes need.
    EXPECT_EQ(frag->extentList->next->blockCount, 2u); // 1000 bytes: two sectors
    EXPECT_EQ(scan.bytesOf("/frag.bin"), std::string(kBlock, 'a') + std::string(1000, 'b'));
    EXPECT_EQ(frag->complete, kCompleteGood);
}

TEST(ApfsSweep, FolderOrFileFromTheModeAndFromTheFieldsWithoutOne) {
    Container c(32);
    c.put(10, rootLeaf(1027, 1,
                       {folder(16, 2, "Dir"), inode(17, 2, "empty.dat", std::nullopt, 0100644), inode(18, 2, "no mode", std::nullopt, 0),
                        inode(19, 2, "no mode file", 3, 0), extent(19, 0, kBlock, 20),
                        inode(21, 2, "", 7, 0100644), extent(21, 0, kBlock, 20)}));
    c.put(20, dataBlock("abc"));
    Scan scan(c.bytes);
    ASSERT_TRUE(scan.sectors());
    EXPECT_EQ(scan.at("/Dir")->fileType, kFolderType);
    // An empty file stays a file, in its folder.
    ASSERT_TRUE(scan.at("/empty.dat"));
    EXPECT_EQ(scan.at("/empty.dat")->fileType, kFileType);
    EXPECT_EQ(scan.at("/empty.dat")->complete, kCompleteGood);
    // With a mode of 0 the other fields decide: inode 18 has no size and becomes a folder, while
    // inode 19 has a size of 3 and an extent and becomes a file.
    EXPECT_EQ(scan.at("/no mode")->fileType, kFolderType);
    EXPECT_EQ(scan.at("/no mode file")->fileType, kFileType);
    EXPECT_EQ(scan.bytesOf("/no mode file"), "abc");
    // Without a name an inode gives no node.
    EXPECT_EQ(scan.namesUnder(scan.state.dirRoot).size(), 4u);
}

TEST(ApfsSweep, OnlyLeavesOfFileSystemTreesAreHarvested) {
    Container c(32);
    c.put(10, fsNode(1100, 1, 3, 0, {file(20, 2, "root leaf.txt", 1)}, 2));
    c.put(11, fsNode(1101, 1, 2, 0, {file(21, 2, "leaf.txt", 1)}));
    // Its flags have the root bit but not the leaf bit, so its record must not be taken as a
    // leaf's, although it looks like one.
    c.put(12, fsNode(1102, 1, 1, 0, {file(22, 2, "flags one.txt", 1)}, 2));
    Bytes physical = fsNode(1103, 1, 2, 0, {file(23, 2, "physical.txt", 1)});
    // Bytes 26 and 27 are the upper half of the little-endian object type at offset 24, so this
    // sets 0x40000000, the flag for physical objects. File system tree nodes are virtual objects.
    putLE16(&physical[26], 0x4000);
    c.put(13, physical);
    Bytes omap = fsNode(1104, 1, 2, 0, {file(24, 2, "object map.txt", 1)});
    // The subtype at offset 28 tells which tree a node belongs to; 0x0B is an object map, whose
    // records are not files.
    putLE32(&omap[28], 0x0B);
    c.put(14, omap);
    Scan scan(c.bytes);
    ASSERT_TRUE(scan.sectors());
    // The comparison also fixes the order of the children, root leaf first.
    EXPECT_EQ(scan.namesUnder(scan.state.dirRoot), (std::vector<std::u16string>{u"root leaf.txt", u"leaf.txt"}));
}

TEST(ApfsSweep, UnitsOfBothVariants) {
    Container c(16);
    Scan scan(c.bytes);
    ASSERT_TRUE(scan.blocks());
    EXPECT_EQ(scan.pass->figures().candidates, 16u);
    EXPECT_EQ(scan.pass->totalBlocks(), 16u);
    Scan bySector(c.bytes);
    ASSERT_TRUE(bySector.sectors());
    // Every sector whose 4096 bytes lie inside the volume.
    EXPECT_EQ(bySector.pass->figures().candidates, 16u * 8 - 7);
    // Windows larger than the volume and several windows give the same.
    Container big(ApfsRecovery::kWindowBytes / kBlock * 2 + 3);
    // The size is two full windows and three blocks, so this node sits at the very end of a short
    // last window.
    big.put(big.bytes.size() / kBlock - 1, rootLeaf(1027, 1, {folder(16, 2, "last block")}));
    // The first block of the second window, where a sweep that mishandled the boundary would skip
    // the node or read it twice.
    big.put(ApfsRecovery::kWindowBytes / kBlock, rootLeaf(1028, 1, {folder(17, 2, "window edge")}));
    for (const bool blocks : {false, true}) {
        Scan scan2(big.bytes);
        ASSERT_TRUE(blocks ? scan2.blocks() : scan2.sectors());
        EXPECT_TRUE(scan2.at("/last block"));
        EXPECT_TRUE(scan2.at("/window edge"));
        // Two nodes were put in, so a count of three would mean one was harvested from two
        // windows.
        EXPECT_EQ(scan2.pass->figures().harvest.nodes, 2u);
    }
}

TEST(ApfsSweep, BlocksMapToSectorsOfTheDeviceAtTheContainerStart) {
    Container c(32);
    // 5000 bytes need both blocks of the extent, so the read goes past the first block.
    c.put(10, rootLeaf(1027, 1, {file(20, 2, "a.txt", 5000), extent(20, 0, 2 * kBlock, 20)}));
    Bytes data(2 * kBlock, 0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    std::copy(data.begin(), data.end(), c.bytes.begin() + 20 * kBlock);
    struct Case {
        int bps;
        uint64_t lead; // bytes before the container
    };
    // Expected starts for block 20: with 512-byte sectors and a lead of 34, 34 + 20 * 8 = 194;
    // with 4096 and a lead of 3, 3 + 20 = 23; with 1024 and a lead of 5, 5 + 20 * 4 = 85.
    for (const Case k : {Case{512, 0}, Case{512, 34 * 512}, Case{4096, 0}, Case{4096, 3 * 4096},
                         Case{1024, 5 * 1024}}) {
        Scan scan(c.bytes, k.bps, k.lead);
        ASSERT_TRUE(scan.sectors()) << k.bps;
        const NewDir* a = scan.at("/a.txt");
        ASSERT_TRUE(a) << k.bps << " " << k.lead;
        const uint64_t perBlock = kBlock / k.bps;
        EXPECT_EQ(a->extentList->startBlock, k.lead / k.bps + 20 * perBlock) << k.bps << " " << k.lead;
        const auto bytes = recovered::readFileAtDeviceSectors(*scan.media, a);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), data.begin())) << k.bps << " " << k.lead;
    }
}

TEST(ApfsSweep, ExtentsStopWhereTheyNoLongerDescribeTheFile) {
    Container c(32);
    // The container has 32 blocks, so block 5000 is outside it. Block 0 marks a hole, and "gap"
    // has no extent for its first block. In the last two cases a valid later extent must not be
    // taken as the start of the file.
    c.put(10, rootLeaf(1027, 1,
                       {file(20, 2, "past the end", 100), extent(20, 0, kBlock, 5000),
                        file(21, 2, "hole", 2 * kBlock), extent(21, 0, kBlock, 0), extent(21, kBlock, kBlock, 22),
                        file(22, 2, "gap", 2 * kBlock), extent(22, kBlock, kBlock, 23),
                        file(23, 2, "short", 10000), extent(23, 0, 2 * kBlock, 24),
                        file(24, 2, "huge length", 100), extent(24, 0, 0x00FFFFFFFFFFFFFFull, 26)}));
    Scan scan(c.bytes);
    ASSERT_TRUE(scan.sectors());
    for (const char* path : {"/past the end", "/hole", "/gap"}) {
        ASSERT_TRUE(scan.at(path)) << path;
        EXPECT_EQ(scan.at(path)->extentCount, 0u) << path;
        EXPECT_EQ(scan.at(path)->complete, kCompleteBad) << path;
    }
    // Covered 8192 of 10000 bytes: no tail invented, the file is left short.
    const NewDir* shortFile = scan.at("/short");
    ASSERT_TRUE(shortFile);
    // Two blocks of eight sectors are kept, although 10000 bytes would need 20 sectors.
    EXPECT_EQ(recovered::blockCount(shortFile), 16u);
    EXPECT_EQ(shortFile->complete, kCompleteBad);
    const NewDir* huge = scan.at("/huge length");
    ASSERT_TRUE(huge);
    // The length is far beyond the container, but it is first cut to the file's 100 bytes, which
    // fit one sector, so the file is complete.
    EXPECT_EQ(recovered::blockCount(huge), 1u);
    EXPECT_EQ(huge->complete, kCompleteGood);
    // The three files without extents and "short"; "huge length" is not among them.
    EXPECT_EQ(scan.state.incompleteFiles, 4u);
}

TEST(ApfsSweep, VolumesOfOneContainerAreKeptApart) {
    Container c(64);
    // Two volumes with the same inode numbers; the second's tree has an index root.
    c.put(1, volumeSuperblock(8, 0xB1, 1, 1040, "Data"));
    c.put(2, volumeSuperblock(8, 0xA1, 0, 1027, "System"));
    // An older superblock of the same volume, which must not produce a second "System" folder.
    c.put(3, volumeSuperblock(4, 0xA1, 0, 1027, "System"));
    c.put(10, rootLeaf(1027, 8, {folder(16, 2, "Library"), file(20, 16, "a.txt", 1), extent(20, 0, kBlock, 30)}));
    // The root has no file records itself. Its pointer leads to node 1041, and following it is
    // what ties that leaf to "Data".
    c.put(11, fsNode(1040, 8, 1, 1, {pointer(idAndType(3, 16), 1041)}, 2));
    c.put(12, fsNode(1041, 8, 2, 0, {folder(16, 2, "Users"), file(20, 16, "b.txt", 1), extent(20, 0, kBlock, 31)}));
    // A node no volume's tree reaches.
    c.put(13, fsNode(2000, 3, 2, 0, {folder(16, 2, "Stray"), file(20, 16, "c.txt", 1), extent(20, 0, kBlock, 32)}));
    c.put(30, dataBlock("A"));
    c.put(31, dataBlock("B"));
    c.put(32, dataBlock("C"));
    Scan scan(c.bytes);
    ASSERT_TRUE(scan.sectors());
    // "System", "Data" and the group of nodes that no volume reaches.
    EXPECT_EQ(scan.pass->figures().volumes, 3u);
    EXPECT_EQ(scan.bytesOf("/System/Library/a.txt"), "A");
    EXPECT_EQ(scan.bytesOf("/Data/Users/b.txt"), "B");
    EXPECT_EQ(scan.at("/Data/Users/b.txt")->deleted, 0);
    // What no volume reaches is not current, and has no volume top: its top level is lost.
    EXPECT_EQ(scan.bytesOf("/Lost Files/Stray/c.txt"), "C");
    EXPECT_EQ(scan.at("/Lost Files/Stray/c.txt")->deleted, 1);
    // The volume's folder takes the number of the root directory, 2, which is the parent its
    // top-level items name.
    EXPECT_EQ(scan.at("/System")->nodeID, 2u);
}

TEST(ApfsSweep, RawRangeBoundsTheSweepOnce) {
    Container c(100);
    c.put(10, rootLeaf(1027, 1, {folder(16, 2, "early")}));
    c.put(60, rootLeaf(1028, 1, {folder(17, 2, "late")}));
    // 50 to 100 percent of 100 blocks is blocks 50 to 99: block 10 is left out, block 60 is read,
    // and 50 units remain.
    Scan scan(c.bytes, 512, 0, 50, 100);
    ASSERT_TRUE(scan.blocks());
    EXPECT_FALSE(scan.at("/early"));
    EXPECT_TRUE(scan.at("/late"));
    EXPECT_EQ(scan.pass->totalBlocks(), 50u);
    // No range set, or a useless one: the whole volume.
    for (const auto& [s, e] : std::vector<std::pair<float, float>>{{0, 0}, {0, 100}, {70, 20}, {-5, 300}}) {
        Scan all(c.bytes, 512, 0, s, e);
        ASSERT_TRUE(all.blocks());
        EXPECT_TRUE(all.at("/early") && all.at("/late")) << s << "-" << e;
    }
}

TEST(ApfsSweep, StopEndsTheSweepAndKeepsTheHarvest) {
    Container c(32);
    c.put(10, rootLeaf(1027, 1, {folder(16, 2, "kept")}));
    Scan scan(c.bytes);
    scan.stop = true;
    // A stopped sweep still returns true. The flag was set beforehand, so no candidate is examined
    // and the tree stays empty.
    ASSERT_TRUE(scan.sectors());
    EXPECT_EQ(scan.pass->figures().candidates, 0u);
    EXPECT_EQ(scan.state.dirRoot->childrenCount, 0u);
}

TEST(ApfsSweep, RandomBytesGiveNoFiles) {
    Bytes noise(4 << 20);
    // The fixed seed gives the same 4 MiB of noise on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (size_t i = 0; i < noise.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(&noise[i], &v, 8);
    }
    Scan scan(noise);
    ASSERT_TRUE(scan.sectors());
    EXPECT_EQ(scan.state.dirRoot->childList, nullptr);
    EXPECT_EQ(scan.state.fileCount + scan.state.folderCount, 0u);
}

TEST(ApfsSweep, SectorsThatDoNotDivideTheBlockAreRefused) {
    Container c(4);
    // A block of 4096 bytes is not a whole number of 8192-byte sectors, so blocks cannot be
    // mapped. The container itself is two full sectors long, so its size is not the reason for the
    // refusal.
    Scan scan(c.bytes, 8192);
    EXPECT_FALSE(scan.sectors());
    EXPECT_FALSE(scan.blocks());
}
