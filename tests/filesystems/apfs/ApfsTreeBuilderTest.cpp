/*
 * Checks how harvested items become a folder tree, without any disk parsing. Tests fill one
 * ApfsVolumeHarvest through Build::add, adjust items or extents, and call run, which hands a copy
 * to ApfsTreeBuilder. They then inspect the nodes under state.dirRoot, the counters in state and
 * the figures saved from the builder. Everything a test wants in the tree must be added before
 * run.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/DMedia.h"
#include "filesystems/apfs/ApfsTreeBuilder.h"
#include "support/DiskFixture.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace {

// The tree building alone, from a harvest written in the test.
struct Build {
    TestApp app;
    TempDir dir;
    std::unique_ptr<DMedia> media;
    BTreeTableClass btree;
    FileSystemPassState state;
    ApfsVolumeHarvest volume;
    ApfsTreeBuilder::Figures figures;

    Build() {
        // The image holds zeros; a media object is needed to construct the builder, but the items
        // come from the harvest.
        writeFile(dir / "empty.img", std::vector<uint8_t>(4096, 0));
        media = disk::media(dir / "empty.img", 512);
        state.dirRoot = recovered::makeRoot(&btree);
        state.btree = &btree;
    }
    ~Build() { TreeBuildingOps::freeNDir(state.dirRoot); }

    // Files the item under its inode number, with the private id set to the same value, so extents
    // stored under that number are found by default. The reference lets a test change further
    // fields. Adding an id twice overwrites the first item.
    Item& add(uint64_t id, uint64_t parent, const std::string& name, Item::Type type = Item::Type::Folder,
              uint64_t size = 0) {
        Item& item = volume.items[id];
        item.node_id = id;
        item.private_id = id;
        item.parent = parent;
        item.name = name;
        item.type = type;
        item.file_size = size;
        return item;
    }
    void run(uint64_t containerSectors = 1 << 20) {
        std::vector<ApfsVolumeHarvest> volumes{volume};
        ApfsGeometry g;
        // A start other than zero shows whether extents are given in device sectors: block 7 must
        // come out as 100 + 7 * 8 = 156.
        g.containerStart = 100;
        g.containerSectors = containerSectors;
        g.bytesPerSector = 512;
        ApfsTreeBuilder builder(*media, state, g);
        // A failed ASSERT leaves run but not the calling test, and figures then keeps its initial
        // value.
        ASSERT_TRUE(builder.enumerateDirectoryEntryApfsItemsDict(volumes, state.dirRoot));
        figures = builder.figures();
    }
    NewDir* at(const std::string& path) const { return recovered::find(state.dirRoot, path); }
    size_t count(const std::u16string& name) const {
        size_t n = 0;
        for (const NewDir* d : recovered::descendants(state.dirRoot))
            n += NewDirOps::fileNameOfDir(d) == name ? 1 : 0;
        return n;
    }
};

} // namespace

TEST(ApfsTreeBuilder, ParentsAreFoundWhateverTheirOrder) {
    Build b;
    b.add(5, 2, "five");
    // Item 9 names parent 12, whose number is higher, so a builder going by number has to make the
    // parent first.
    b.add(9, 12, "nine");
    b.add(12, 1, "twelve");
    b.add(2, 1, "root");
    b.add(3, 1, "private-dir");
    b.run();
    EXPECT_TRUE(b.at("/five"));
    ASSERT_TRUE(b.at("/twelve/nine"));
    // A parent made before its turn is made once.
    EXPECT_EQ(b.count(u"twelve"), 1u);
    // Items 2 and 3 are the volume's own root and private directories. They are part of the
    // harvest but get no node.
    EXPECT_FALSE(b.at("/root"));
    EXPECT_FALSE(b.at("/private-dir"));
    const NewDir* nine = b.at("/twelve/nine");
    EXPECT_EQ(nine->parentID, 12u);
    // "twelve" names parent 1, yet it stands under Root and carries 2, the number of the root
    // directory.
    EXPECT_EQ(b.at("/twelve")->parentID, 2u);
    EXPECT_EQ(NewDirOps::pathNameOfDir(b.at("/twelve")), u"1/Root");
    EXPECT_EQ(NewDirOps::pathNameOfDir(nine), u"1/Root/twelve");
    // The "Lost Files" folder is made on demand, and here each item found its place.
    EXPECT_EQ(b.state.dirLostFiles, nullptr);
}

TEST(ApfsTreeBuilder, ItemsWithoutAFolderToHoldThemAreLost) {
    Build b;
    // Three ways to lack a folder: parent 77 does not exist, parent 22 is a file, and parent 3
    // gets no node.
    b.add(20, 77, "orphan.txt", Item::Type::File, 10);
    b.add(21, 22, "under a file.txt", Item::Type::File, 10);
    b.add(22, 2, "a file", Item::Type::File, 10);
    b.add(23, 3, "in the private folder", Item::Type::File, 10);
    b.run();
    ASSERT_TRUE(b.state.dirLostFiles);
    EXPECT_EQ(b.state.dirLostFiles->nodeID, kLostFilesNodeID);
    EXPECT_EQ(NewDirOps::pathNameOfDir(b.state.dirLostFiles), u"/Root");
    for (const char* path : {"/Lost Files/orphan.txt", "/Lost Files/under a file.txt",
                             "/Lost Files/in the private folder"}) {
        ASSERT_TRUE(b.at(path)) << path;
        // The parent number is rewritten to that of "Lost Files"; the number the item named is not
        // kept there.
        EXPECT_EQ(b.at(path)->parentID, kLostFilesNodeID) << path;
        EXPECT_EQ(NewDirOps::pathNameOfDir(b.at(path)), u"/Root/Lost Files") << path;
    }
    EXPECT_TRUE(b.at("/a file"));
    EXPECT_EQ(b.figures.lost, 3u);
}

TEST(ApfsTreeBuilder, ParentLoopsEnd) {
    Build b;
    b.add(30, 31, "thirty");
    b.add(31, 30, "thirty-one");
    b.add(40, 40, "its own parent");
    b.add(50, 52, "a");
    b.add(51, 50, "b");
    b.add(52, 51, "c");
    b.add(53, 52, "outside the loop", Item::Type::File, 4);
    b.run();
    // One each for 30 and 31, for 40 alone, and for 50, 51 and 52. Item 53 hangs off a loop
    // without being part of it.
    EXPECT_EQ(b.figures.loopsBroken, 3u);
    // Each loop hangs from "Lost Files" at the item whose parent closed it.
    EXPECT_TRUE(b.at("/Lost Files/thirty-one/thirty"));
    EXPECT_TRUE(b.at("/Lost Files/its own parent"));
    // Making 50 first needs 52, which needs 51, which names 50 again. So 51, "b", goes to "Lost
    // Files", with 52, "c", below it and 50, "a", below that.
    EXPECT_TRUE(b.at("/Lost Files/b/c/a"));
    EXPECT_TRUE(b.at("/Lost Files/b/c/outside the loop"));
    // childrenCount covers the whole subtree: the six loop members and the file outside the loop.
    EXPECT_EQ(b.at("/Lost Files")->childrenCount, 7u);
    EXPECT_EQ(b.at("/Lost Files")->fileSize, 4u);
}

TEST(ApfsTreeBuilder, FoldersSumTheirSubtreesAndCountersCountEachNodeOnce) {
    Build b;
    b.add(16, 2, "Docs");
    b.add(17, 16, "Sub");
    b.add(20, 17, "x", Item::Type::File, 1000);
    b.add(21, 16, "y", Item::Type::File, 24);
    b.add(22, 16, "empty", Item::Type::File, 0);
    b.run();
    EXPECT_EQ(b.at("/Docs")->fileSize, 1024u);
    // Sub, x, y and empty: x counts here although it lies one level further down.
    EXPECT_EQ(b.at("/Docs")->childrenCount, 4u);
    EXPECT_EQ(b.state.dirRoot->fileSize, 1024u);
    EXPECT_EQ(b.state.dirRoot->childrenCount, 5u);
    // A file of no bytes stays in its folder.
    EXPECT_TRUE(b.at("/Docs/empty"));
    EXPECT_EQ(b.state.fileCount, 3u);
    // Docs and Sub; Root itself is not counted.
    EXPECT_EQ(b.state.folderCount, 2u);
    EXPECT_EQ(b.state.dataSize, 1024u);
}

TEST(ApfsTreeBuilder, ExtentsAreTakenByPrivateId) {
    Build b;
    Item& clone = b.add(20, 2, "clone", Item::Type::File, 4096);
    clone.private_id = 99;
    b.add(21, 2, "plain", Item::Type::File, 4096);
    b.volume.extents[99] = {{0, 7, 4096}};
    b.volume.extents[21] = {{0, 8, 4096}};
    // If the inode number were used for the lookup, "clone" would start at 100 + 9 * 8 = 172
    // instead of 156.
    b.volume.extents[20] = {{0, 9, 4096}}; // filed under the inode number, not its private id
    b.run();
    EXPECT_EQ(b.at("/clone")->extentList->startBlock, 100u + 7 * 8);
    EXPECT_EQ(b.at("/plain")->extentList->startBlock, 100u + 8 * 8);
}

TEST(ApfsTreeBuilder, DatesCountFrom1904) {
    // Input is nanoseconds since 1970, output seconds since 1904, which lie 2082844800 seconds
    // apart. Zero means no date and stays zero, without the offset.
    EXPECT_EQ(ApfsTreeBuilder::nodeDateOf(0), 0u);
    EXPECT_EQ(ApfsTreeBuilder::nodeDateOf(1'000'000'000ull), 2082844801u);
    // Fractions of a second are dropped, not rounded up.
    EXPECT_EQ(ApfsTreeBuilder::nodeDateOf(1'700'000'000'999'999'999ull), 2082844800u + 1700000000u);
    // The largest input is over 18 billion seconds, too many for 32 bits, so the result is held at
    // the maximum instead of wrapping to an early date.
    EXPECT_EQ(ApfsTreeBuilder::nodeDateOf(UINT64_MAX), UINT32_MAX);
    Build b;
    b.add(16, 2, "dated").creationtime = 1'000'000'000ull;
    b.run();
    EXPECT_EQ(b.at("/dated")->createDate, 2082844801u);
    EXPECT_EQ(b.at("/dated")->isFATEntry, 0);
}

TEST(ApfsTreeBuilder, LongParentChainsAreCutIntoBoundedDepths) {
    Build b;
    const uint64_t chain = 20000;
    for (uint64_t i = 0; i < chain; ++i)
        b.add(16 + i, i == 0 ? 2 : 15 + i, "d" + std::to_string(i));
    b.run();
    // With a bound of 256, d0 to d255 stay under Root and a new piece starts at d256, d512 and so
    // on up to d19968: 19999 / 256 = 78 cuts. The minus one is there because a chain of exactly
    // 256 needs none.
    EXPECT_EQ(b.figures.tooDeep, (chain - 1) / ApfsTreeBuilder::kMaxDepth);
    EXPECT_EQ(b.state.dirRoot->childrenCount, chain + 1); // and "Lost Files"
    // No node lies deeper than the bound below Root or "Lost Files".
    size_t deepest = 0;
    for (const NewDir* d : recovered::descendants(b.state.dirRoot)) {
        size_t depth = 0;
        // Climbs to Root or "Lost Files" without counting either, so an item directly below one of
        // them has depth 1.
        for (const NewDir* up = d; up && up != b.state.dirRoot && up != b.state.dirLostFiles; up = up->pndirPointer)
            ++depth;
        deepest = std::max(deepest, depth);
    }
    // Equality also shows that pieces are cut at the bound and not earlier.
    EXPECT_EQ(deepest, ApfsTreeBuilder::kMaxDepth);
    EXPECT_TRUE(b.at("/d0/d1"));
    EXPECT_TRUE(b.at("/Lost Files/d256/d257"));
}
