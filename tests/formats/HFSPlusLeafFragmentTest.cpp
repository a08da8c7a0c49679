/*
 * Builds small HFS+ B-tree leaves in memory, damages one field at a time and checks what the
 * hfsfragment functions answer. Catalog cases put the record under test at index 0 of a 4096-byte
 * node, ahead of a sound folder, and outcome() reads one index under a chosen rule table. The
 * answer is a record, a skip of that record or the end of the node, and the two tables can judge
 * the same damage differently. Extents leaves are tested apart, in a 512-byte node whose records
 * lie at fixed steps.
 */
#include <gtest/gtest.h>

#include "formats/hfsplus/HFSPlusLeafFragment.h"
#include "support/HFSPlusImageBuilder.h"

namespace {

using namespace hfsfixture;
using hfsfragment::Outcome;
using hfsfragment::Rules;

constexpr size_t kNode = 4096;
// The middle number is the block size and the last the volume size: 5000 bytes do not fit one
// 4096-byte block, while 64 MiB fills 16384 of them exactly, so the "larger than the volume" row
// passes the block test and meets the size test alone.
const hfsfragment::Geometry kGeometry{512, 4096, 64ull << 20};

Bytes fileEntry(uint32_t parent, const std::u16string& name, uint32_t id, uint64_t size, uint32_t blocks) {
    return cat(catalogKey(parent, name), fileRecord(id, size, blocks, {{100, blocks}}));
}

// A leaf whose record 0 is `first` and record 1 a sound folder.
Bytes leafWith(const Bytes& first) {
    Node n(kNode, 0xFF, 1);
    n.add(first).add(cat(catalogKey(2, u"next"), folderRecord(30)));
    return n.bytes();
}

Outcome outcome(const Bytes& node, uint16_t i, Rules rules) {
    HFSPlusCatalogRecord r;
    return hfsfragment::readCatalogRecord(node, i, rules, kGeometry, r);
}

TEST(LeafFragment, NodeEndsAndDescriptors) {
    // The offset table grows back from the node's end, so byte 510 holds record 0's offset and 508
    // record 1's. Record 0 must start at 14, right after the descriptor, and the next offset must
    // be larger: 14 then 15 passes, 14 then 14 and 15 then 15 fail.
    Bytes sector(512, 0);
    putBE16(sector, 510, 14);
    putBE16(sector, 508, 14);
    EXPECT_FALSE(hfsfragment::endsCatalogNode(sector));
    putBE16(sector, 508, 15);
    EXPECT_TRUE(hfsfragment::endsCatalogNode(sector));
    putBE16(sector, 510, 15);
    EXPECT_FALSE(hfsfragment::endsCatalogNode(sector));

    const Bytes sound = leafWith(fileEntry(2, u"a", 20, 10, 1));
    EXPECT_TRUE(hfsfragment::isCatalogLeafDescriptor(sound));
    EXPECT_TRUE(hfsfragment::offsetTableIsSound(sound));
    struct Case {
        size_t at;
        uint16_t value; // 16-bit value written at `at`
    };
    // Byte 8 is the node kind, 9 the height, 10 the record count and 12 a reserved field. Writing
    // 0x0001 at 8 makes the kind 0; 0xFF02 keeps a leaf's kind but claims height 2.
    for (Case c : {Case{8, 0x0001}, Case{8, 0xFF02}, Case{10, 0}, Case{10, 255}, Case{12, 1}}) {
        Bytes b = sound;
        putBE16(b, c.at, c.value);
        EXPECT_FALSE(hfsfragment::isCatalogLeafDescriptor(b)) << c.at << " " << c.value;
    }
    Bytes swapped = sound;
    // Record 1 now starts at 13, below record 0 at 14, so the offsets no longer ascend.
    putBE16(swapped, kNode - 4, 13);
    EXPECT_FALSE(hfsfragment::offsetTableIsSound(swapped));
}

TEST(LeafFragment, RecordTestsSkipOrEndAsEachTableSays) {
    struct Case {
        const char* what;
        Bytes first;
        Outcome deleted;  // record 0 under the deleted-file table
        Outcome advanced; // and under the sweep's
    };
    Bytes shortKey = fileEntry(2, u"a", 20, 10, 1);
    // The key length counts six bytes of parent ID and name length plus two per name unit, so it
    // runs from 6 to 516; 5 and 517 lie just outside.
    putBE16(shortKey, 0, 5);
    Bytes longKey = fileEntry(2, u"a", 20, 10, 1);
    putBE16(longKey, 0, 517);
    Bytes longName = fileEntry(2, u"a", 20, 10, 1);
    putBE16(longName, 6, 256);
    Bytes noName = fileEntry(2, u"a", 20, 10, 1);
    putBE16(noName, 6, 0);
    Bytes nameOutsideKey = fileEntry(2, u"abc", 20, 10, 1);
    // "abc" gives a key length of 12, but a name of four units needs 14.
    putBE16(nameOutsideKey, 6, 4);
    Bytes undated = fileEntry(2, u"a", 20, 10, 1);
    putBE32(undated, catalogKey(2, u"a").size() + 16, 0); // contentModDate
    Bytes undatedFolder = cat(catalogKey(2, u"f"), folderRecord(30));
    putBE32(undatedFolder, catalogKey(2, u"f").size() + 24, 0); // accessDate
    const std::vector<Case> cases = {
        {"sound file", fileEntry(2, u"a", 20, 10, 1), Outcome::Record, Outcome::Record},
        {"key length 5", shortKey, Outcome::End, Outcome::Skip},
        {"key length 517", longKey, Outcome::End, Outcome::Skip},
        {"parent 0", fileEntry(0, u"a", 20, 10, 1), Outcome::End, Outcome::End},
        {"name length 256", longName, Outcome::End, Outcome::Skip},
        {"name length 0", noName, Outcome::Skip, Outcome::Skip},
        {"name past its key", nameOutsideKey, Outcome::Skip, Outcome::Skip},
        {".DS_Store", fileEntry(2, u".DS_Store", 20, 10, 1), Outcome::Skip, Outcome::Skip},
        {"root folder's own record", cat(catalogKey(1, u"Vol"), folderRecord(2)), Outcome::Skip, Outcome::Skip},
        {"thread record", cat(catalogKey(20, u"t"), threadRecord(4, 2, u"a")), Outcome::Skip, Outcome::Skip},
        {"content date 0", undated, Outcome::Skip, Outcome::Skip},
        {"file ID 0", fileEntry(2, u"a", 0, 10, 1), Outcome::End, Outcome::Skip},
        {"folder access date 0", undatedFolder, Outcome::End, Outcome::Skip},
        {"folder ID 0", cat(catalogKey(2, u"f"), folderRecord(0)), Outcome::End, Outcome::Skip},
        {"too few blocks", fileEntry(2, u"a", 20, 5000, 1), Outcome::Skip, Outcome::Skip},
        {"larger than the volume", fileEntry(2, u"a", 20, 64ull << 20, 16384), Outcome::Record, Outcome::Skip},
    };
    for (const Case& c : cases) {
        const Bytes node = leafWith(c.first);
        EXPECT_EQ(outcome(node, 0, Rules::DeletedFiles), c.deleted) << c.what;
        EXPECT_EQ(outcome(node, 0, Rules::Advanced), c.advanced) << c.what;
        // Record 1 is found through its own offset entry, so whatever is wrong with record 0 must
        // not reach it.
        EXPECT_EQ(outcome(node, 1, Rules::Advanced), Outcome::Record) << c.what;
    }
}

TEST(LeafFragment, OffsetsOutsideTheNodeOrItsLastSectorEndIt) {
    Bytes node = leafWith(fileEntry(2, u"a", 20, 10, 1));
    // 13 would start record 0 inside the 14-byte descriptor; 0xFFFF, below, lies past the node's
    // 4096 bytes.
    putBE16(node, kNode - 2, 13);
    EXPECT_EQ(outcome(node, 0, Rules::Advanced), Outcome::End);
    putBE16(node, kNode - 2, 0xFFFF);
    EXPECT_EQ(outcome(node, 0, Rules::Advanced), Outcome::End);
    // A record whose offset entry would lie before the node's last sector.
    const Bytes sound = leafWith(fileEntry(2, u"a", 20, 10, 1));
    // Entry 256 would sit at 4096 - 2 * 257 = 3582, just before the last sector's start at 3584.
    EXPECT_EQ(outcome(sound, 256, Rules::DeletedFiles), Outcome::End);
    // A node claiming more records than it holds: the real ones are read, the first empty
    // offset entry ends it.
    Bytes crowded = sound;
    putBE16(crowded, 10, 254);
    EXPECT_EQ(outcome(crowded, 1, Rules::Advanced), Outcome::Record);
    EXPECT_EQ(outcome(crowded, 3, Rules::Advanced), Outcome::End);
}

TEST(LeafFragment, ExtentsLeafRecordsAtFixedSteps) {
    Node n(512, 0xFF, 1);
    n.add(cat(extentKey(25, 0, 8), extentRecord({{310, 2}}))).add(cat(extentKey(26, 0xFF, 10), extentRecord({{420, 2}})));
    Bytes node = n.bytes();
    EXPECT_TRUE(hfsfragment::startsExtentsLeaf(node));
    hfsfragment::ExtentsRecord r;
    ASSERT_TRUE(hfsfragment::readExtentsRecord(node, 0, r));
    EXPECT_EQ(r.fileID, 25u);
    EXPECT_EQ(r.startBlock, 8u);
    EXPECT_EQ(r.extents[0], (std::pair<uint32_t, uint32_t>{310, 2}));
    ASSERT_TRUE(hfsfragment::readExtentsRecord(node, 1, r));
    EXPECT_EQ(r.forkType, 0xFF);
    EXPECT_FALSE(hfsfragment::readExtentsRecord(node, 2, r));
    // A 12-byte key and a 64-byte extent record make a step of 76, so record 1 starts at 14 + 76 =
    // 90. Its key length must be 10; the wrong value also disqualifies the leaf as a whole.
    putBE16(node, 90, 9);
    EXPECT_FALSE(hfsfragment::startsExtentsLeaf(node));
    EXPECT_FALSE(hfsfragment::readExtentsRecord(node, 1, r));
    putBE16(node, 10, 40); // more records than 512 bytes hold
    // Record 6 would span 470 to 546, past the 512 bytes, so the claimed count of 40 must not be
    // enough to read it.
    EXPECT_FALSE(hfsfragment::readExtentsRecord(node, 6, r));
}

} // namespace
