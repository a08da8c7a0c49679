/*
 * Builds small HFS+ images node by node and checks which catalog names the walk reads, and in what
 * order, when the tree is intact, looped, broken or lying about itself. open() writes the image,
 * runs the header step and the catalog check and creates the walk; scan() then searches for leaves
 * and reads them, so it needs an open() before it. The last test needs no volume: it reads single
 * file records straight from a node.
 */
#include <gtest/gtest.h>

#include <set>

#include "HFSPlusPassFixture.h"
#include "common/Keys.h"
#include "device/DMedia.h"
#include "filesystems/hfsplus/HFSPlusCatalogWalk.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/TestApp.h"

namespace {

using namespace hfsfixture;
// Equal to the block size open() uses, so catalog node n lies in block 8 + n.
constexpr uint32_t kNode = 512;

// IDs come from the first letter of the name: u"a" gets 100 + 97 = 197, and so does u"a2", so IDs
// within a leaf need not be distinct.
Node leaf(uint32_t fLink, const std::vector<std::pair<uint32_t, std::u16string>>& folders,
          uint32_t date = 0x10000000) {
    Node n(kNode, 0xFF, 1, fLink);
    uint32_t id = 100;
    for (const auto& [parent, name] : folders)
        n.add(cat(catalogKey(parent, name), folderRecord(id + static_cast<uint32_t>(name[0]), date)));
    return n;
}

// Index record pointing at a child node.
Bytes indexRecord(uint32_t parent, const std::u16string& name, uint32_t child) {
    Bytes r = catalogKey(parent, name);
    r.resize(r.size() + 4);
    putBE32(r, r.size() - 4, child);
    return r;
}

class CatalogWalk : public ::testing::Test {
protected:
    // Catalog nodes from block 8 on; an empty extents-overflow tree in block 4.
    void open(std::vector<Node> catalog) {
        hfsfixture::Volume v(512, 128);
        v.setExtentsFile(4, {headerNode(kNode, 0, 0, 0, 0, 0, 1)}, kNode);
        v.setCatalogFile(8, catalog, kNode);
        v.finish();
        writeFile(dir / "c.img", v.bytes());
        Value d = Value::dictionary();
        d.set(keys::kPath, (dir / "c.img").string());
        d.set(keys::kSize, v.sizeInBytes());
        d.set(keys::kPreferredBlockSize, 512);
        // open() may run twice in one test. The walk and the fixture were built on *media, so they
        // go before the medium is replaced.
        walk.reset();
        fixture.reset();
        media = DMedia::initWithDictionary(d);
        fixture = std::make_unique<HFSPlusPassFixture>(*media);
        ASSERT_TRUE(fixture->pass->initializeVIB());
        // Kept in a field, not asserted: the refusal test expects false here and still scans with
        // the walk made below.
        checked = fixture->pass->checkCatalogAndExtentsFile();
        walk = std::make_unique<HFSPlusCatalogWalk>(*media, fixture->hfs, [] { return false; });
    }
    const HFSPlusPassState& hfs() const { return fixture->hfs; }
    // Runs the tree scan's leaf searches and the walk, and answers the names read, in order.
    std::vector<std::u16string> scan() {
        walk->findLeafNodes();
        std::vector<std::u16string> names;
        std::set<uint64_t> seen;
        walk->readFilesAndFolders(
            {512, 512, media->sizeInSect() * 512},
            [&](const HFSPlusCatalogRecord& r, uint32_t) { names.push_back(r.name); },
            [&](uint64_t sector) { return seen.insert(sector).second; });
        return names;
    }
    TestApp app;
    TempDir dir;
    std::unique_ptr<DMedia> media;
    std::unique_ptr<HFSPlusPassFixture> fixture;
    bool checked = false;
    std::unique_ptr<HFSPlusCatalogWalk> walk;
};

TEST_F(CatalogWalk, SingleRootLeafIsReadAndDSStoreAndRootRecordSkipped) {
    Node only = leaf(0, {{1, u"Root"}, {2, u"a"}, {2, u".DS_Store"}, {2, u"b"}});
    // The header claims 8 leaf records where the leaf holds 4, and the check must end up with 4.
    // The record under parent 1 is the root folder's own.
    open({headerNode(kNode, 1, 1, 8, 1, 1, 2), only});
    ASSERT_TRUE(checked);
    EXPECT_EQ(hfs().leafRecords, 4u);
    EXPECT_EQ(scan(), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(CatalogWalk, SiblingLinksThatLoopEndTheWalkWithEveryLeafReadOnce) {
    // The leaves link 1 to 2 to 3 and back to 1. The claimed 1000 records far exceed the 3
    // present, so reaching the count cannot be what stops the loop.
    open({headerNode(kNode, 1, 1, 1000, 1, 3, 4), leaf(2, {{2, u"a"}}), leaf(3, {{2, u"b"}}),
          leaf(1, {{2, u"c"}})});
    EXPECT_EQ(scan(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST_F(CatalogWalk, BrokenChainStillReadsEveryLeafTheIndexNames) {
    // Leaves 1-5; the chain breaks after leaf 3 (fLink 0), the level-2 root lists them all.
    Node root(kNode, 0, 2);
    for (uint32_t i = 1; i <= 5; ++i)
        root.add(indexRecord(2, std::u16string(1, static_cast<char16_t>(u'a' + i - 1)), i));
    // The index names just the first key of each leaf; a2 has to come from reading leaf 1 whole,
    // in its place before b.
    open({headerNode(kNode, 2, 6, 10, 1, 5, 7), leaf(2, {{2, u"a"}, {2, u"a2"}}), leaf(3, {{2, u"b"}}),
          leaf(0, {{2, u"c"}}), leaf(5, {{2, u"d"}}), leaf(0, {{2, u"e"}}), root});
    EXPECT_EQ(scan(), (std::vector<std::u16string>{u"a", u"a2", u"b", u"c", u"d", u"e"}));
    EXPECT_FALSE(hfs().level2IndexNodeHasProblems);
}

TEST_F(CatalogWalk, DamagedIndexFallsBackOnLeafLookingNodesWithStricterTests) {
    // Depth 2 but the root is no index node: the catalog file is swept for leaves, which are
    // then read with the date and size tests the chain does not make.
    Node undated(kNode, 0xFF, 1);
    undated.add(cat(catalogKey(2, u"nodate"), folderRecord(40, 0)));
    Bytes shortKey = cat(catalogKey(2, u"x"), folderRecord(41));
    // A catalog key holds at least a 4-byte parent ID and a 2-byte name length, so a key length of
    // 4 is impossible.
    putBE16(shortKey, 0, 4);
    undated.add(shortKey);
    undated.add(cat(catalogKey(2, u"dated"), folderRecord(42)));
    // The header gives node 5 as first and last leaf, but the file has nodes 0 to 3, so the chain
    // offers no start either.
    open({headerNode(kNode, 2, 3, 10, 5, 5, 4), undated, leaf(0, {{2, u"z"}}), Node(kNode, 0, 0)});
    EXPECT_EQ(scan(), (std::vector<std::u16string>{u"dated", u"z"}));
    EXPECT_TRUE(hfs().level2IndexNodeHasProblems);
    EXPECT_EQ(hfs().leafNodePointerTotalArray, (std::vector<uint64_t>{1, 2}));

    // Reached through the chain instead, the undated folder is kept.
    open({headerNode(kNode, 1, 1, 10, 1, 1, 2), undated});
    EXPECT_EQ(scan(), (std::vector<std::u16string>{u"nodate", u"dated"}));
}

TEST_F(CatalogWalk, NodeCountsAndOffsetsFromTheDiskAreBoundedByTheNode) {
    Node liar = leaf(0, {{2, u"a"}, {2, u"b"}});
    putBE16(liar.bytes(), 10, 0xFFFF); // claims 65535 records
    Node wild = leaf(0, {{2, u"c"}});
    putBE16(wild.bytes(), kNode - 2, kNode - 4); // record 0 points into the offset table
    Bytes longName = cat(catalogKey(2, u"abc"), folderRecord(50));
    // Byte 6 follows the 2-byte key length and the 4-byte parent ID and counts the name's
    // characters: 200 where 3 are stored.
    putBE16(longName, 6, 200); // name longer than its key
    wild.add(longName);
    open({headerNode(kNode, 1, 1, 10, 1, 2, 3), liar, wild});
    const auto names = scan();
    EXPECT_TRUE(std::find(names.begin(), names.end(), u"c") == names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), u"abc") == names.end());
}

TEST_F(CatalogWalk, ZeroOrOddNodeSizeIsRefused) {
    for (uint16_t size : {0, 100, 768}) {
        Node header = headerNode(kNode, 1, 1, 1, 1, 1, 2);
        // The node size sits 18 bytes into the header record, which follows the 14-byte node
        // descriptor.
        putBE16(header.bytes(), 14 + 18, size);
        open({header, leaf(0, {{2, u"a"}})});
        EXPECT_FALSE(checked) << size;
        EXPECT_EQ(media->catNodeSize, 0);
        EXPECT_TRUE(scan().empty());
    }
}

} // namespace

namespace {

// 10000 bytes need 3 blocks (12288 bytes): 2 blocks hold just 8192 and fail, 4 pass with one to
// spare, and 101 exceed the volume. 409600 bytes are exactly 100 blocks, as much as the whole
// volume, and are refused as well.
TEST(CatalogRecord, FileSizesMustFitTheirBlocksWhichMayIncludePreallocatedOnes) {
    struct Case {
        uint64_t size;
        uint32_t blocks;
        bool kept;
    };
    // 4096-byte blocks on a volume of 100 blocks.
    const Case cases[] = {{10000, 3, true},    {10000, 2, false}, {10000, 4, true},
                          {10000, 101, false}, {0, 0, true},      {409600, 100, false}};
    for (const Case& c : cases) {
        hfsfixture::Node leaf(512, 0xFF, 1);
        leaf.add(hfsfixture::cat(hfsfixture::catalogKey(2, u"f"),
                                 hfsfixture::fileRecord(30, c.size, c.blocks, {{10, c.blocks}})));
        HFSPlusCatalogRecord r;
        const bool kept = HFSPlusCatalogRecord::read(
            HFSPlusBTreeNode(leaf.bytes()), 0, HFSPlusCatalogRecord::Mode::Chain, {512, 4096, 4096 * 100}, r);
        EXPECT_EQ(kept, c.kept) << c.size << " bytes in " << c.blocks << " blocks";
    }
}

} // namespace
