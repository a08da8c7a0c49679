/*
 * Writes result trees to a byte stream, reads them back and compares either the exact bytes or the
 * resulting tree. A record is a 96-byte header followed by the UTF-16 name, the path and the
 * extents, and a folder's children follow it depth first. streamOf produces bytes from a tree
 * through rts::writeDir, while header and the append helpers build them by hand. Reading takes two
 * steps: readTree parses the records, then installReadTree fills in names, paths, sums and deleted
 * marks. The tests free the trees they read with freeNDir.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "common/ByteOrder.h"
#include "results/ResultTreeStream.h"
#include "results/ResultTreeViews.h"
#include "results/StreamOutput.h"
#include "results/TreeSignature.h"
#include "support/TestApp.h"
#include "tree/NodeRecord.h"
#include "tree/TreeBuilder.h"
#include "tree/TreeCleanup.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rts = result_tree_stream;

// The stream of a tree written in one mode, through a real file.
Bytes streamOf(const NewDir* root, uint8_t forViewingTree) {
    TempDir dir;
    const auto path = dir / "stream";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_GE(fd, 0);
    StreamOutput out(fd);
    uint32_t count = 0;
    EXPECT_TRUE(rts::writeDir(root, out, forViewingTree, count));
    ::close(fd);
    return readFile(path);
}

// A header as the layout gives it, keys left zero (they are addresses).
Bytes header(uint64_t size, uint32_t spb, uint32_t childStreams, uint32_t entries, uint32_t files, uint16_t nameUnits,
             uint16_t pathUnits, uint16_t type, uint32_t extents, uint32_t nodeID, uint32_t parentID) {
    // Fields are big-endian, and what isn't set here stays zero. childStreams counts direct
    // children and entries counts everything below, so a root holding A (with one file) and B has
    // 2 and 3. The name and path lengths are in UTF-16 units, each taking two bytes after the
    // header.
    Bytes h(96, 0);
    storeBE64(&h[0], size);
    storeBE32(&h[36], parentID);
    storeBE32(&h[40], nodeID);
    storeBE32(&h[44], files);
    storeBE32(&h[48], spb);
    storeBE32(&h[52], entries);
    storeBE32(&h[56], childStreams);
    storeBE32(&h[60], extents);
    storeBE16(&h[68], nameUnits);
    storeBE16(&h[70], pathUnits);
    storeBE16(&h[72], type);
    return h;
}
void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
void appendUtf16BE(Bytes& b, std::u16string_view s) {
    for (char16_t u : s) {
        b.push_back(static_cast<uint8_t>(u >> 8));
        b.push_back(static_cast<uint8_t>(u));
    }
}

// Root, folder A (holding f.txt, 10 bytes in one extent), folder B.
struct SmallTree : TreeBuilder {
    NewDir *a, *f, *b;
    SmallTree() {
        a = folder(root, u"A");
        NewDirOps::setPathName(u"1/Root", a);
        f = file(a, u"f.txt");
        f->fileSize = 10;
        f->sectorsPerBlock = 8;
        NewDirOps::addDataExtStartBlock(5, 1, f);
        b = folder(root, u"B", true);
        NewDirOps::setPathName(u"1/Root", b);
        // Comes after the last child is added, because the display arrays are filled from the
        // children present at this moment.
        TreeBuildingOps::fillChildrenDirectArrays(root);
    }
};

TEST(ResultTreeStreamTest, GoldenBytesOfRootFolderFileFolder) {
    SmallTree t;
    Bytes expected;
    // This record takes 96 + 8 + 2 = 106 bytes, the name being four units and the path one.
    append(expected, header(0, 0, 2, 3, 1, 4, 1, 1, 0, 2, 1));
    appendUtf16BE(expected, u"Root");
    appendUtf16BE(expected, u"1");
    append(expected, header(0, 0, 1, 1, 1, 1, 6, 1, 0, 16, 2));
    appendUtf16BE(expected, u"A");
    appendUtf16BE(expected, u"1/Root");
    // A file has type 2 and no path, so its one extent directly follows the name: 96 + 10 + 12 =
    // 118 bytes.
    append(expected, header(10, 8, 0, 0, 1, 5, 0, 2, 1, 17, 16));
    appendUtf16BE(expected, u"f.txt");
    // An extent is 12 bytes: the start block in eight, then the block count in four.
    Bytes extent(12, 0);
    storeBE64(&extent[0], 5);
    storeBE32(&extent[8], 1);
    append(expected, extent);
    Bytes bHeader = header(0, 0, 0, 0, 0, 1, 6, 1, 0, 18, 2);
    // Byte 77 carries the deleted mark, which B was created with.
    bHeader[77] = 1;
    append(expected, bHeader);
    appendUtf16BE(expected, u"B");
    appendUtf16BE(expected, u"1/Root");

    // Both write modes must give identical bytes.
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(int(mode));
        Bytes got = streamOf(t.root, mode);
        // Fatal, because the copies below index into the buffer at fixed offsets.
        ASSERT_EQ(got.size(), expected.size());
        // The keys are the nodes' addresses: each child names its parent's own key.
        const size_t at[] = {0, 96 + 10, 96 + 10 + 96 + 14, 96 + 10 + 96 + 14 + 96 + 10 + 12};
        uint64_t key[4], parent[4];
        for (int i = 0; i < 4; ++i) {
            // Keys are copied in whatever byte order they have, since they are only compared with
            // one another. Both are then zeroed, which lets the rest be compared with headers
            // whose key bytes are zero.
            std::memcpy(&key[i], &got[at[i] + 80], 8);
            std::memcpy(&parent[i], &got[at[i] + 88], 8);
            std::memset(&got[at[i] + 80], 0, 16);
        }
        EXPECT_EQ(parent[0], 0u);
        EXPECT_EQ(parent[1], key[0]);
        EXPECT_EQ(parent[2], key[1]);
        // B comes after f.txt in the stream but hangs from the root, so its parent is the root's
        // key and not that of the record before it.
        EXPECT_EQ(parent[3], key[0]);
        EXPECT_EQ(got, expected);
    }
}

// Every mode combination: written from display arrays or child lists, with folders swapped
// for the deleted-only view or not, read with or without a key index, installed for viewing
// or not: the same tree comes back.
TEST(ResultTreeStreamTest, RoundTripsInEveryMode) {
    TreeBuilder t;
    NewDir* docs = t.folder(t.root, u"Docs");
    NewDir* deep = t.folder(docs, u"Deep", true);
    for (int i = 0; i < 150; ++i) {
        // Letters repeat every 26 files, so siblings can share a name: files 1 and 53 are both
        // "fileb" in Docs. Every third file is deleted and goes to Deep, 50 of the 150.
        NewDir* f = t.file(i % 3 == 0 ? deep : docs, u"file" + std::u16string(1, char16_t(u'a' + i % 26)), i % 3 == 0);
        f->fileSize = 1000 + i;
        f->sectorsPerBlock = 300; // wider than a byte
        // Beyond 32 bits, as are the extent starts below, so a value narrowed on the way would
        // show.
        f->startSectorOffset = (uint64_t{1} << 33) + i;
        f->complete = static_cast<uint8_t>(i % 3);
        f->selected = i % 2;
        // Gives files zero to three extents, covering records with none and with several.
        for (int e = 0; e < i % 4; ++e)
            NewDirOps::addDataExtStartBlock((uint64_t{1} << 40) + e, 7 + e, f);
    }
    t.folder(t.root, u"Empty");
    TreeCleanup::rearrangeTreeFromDir(t.root);
    TreeCleanup::rearrangeDeletedTree(t.root);
    TreeBuildingOps::fillChildrenDirectArrays(t.root);
    const std::vector<std::string> original = treeSignature(t.root);

    for (uint8_t writeMode : {0, 1})
        for (bool swapped : {false, true})
            for (bool withIndex : {false, true})
                for (uint8_t installMode : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "write " << int(writeMode) << " swapped " << swapped
                                                    << " index " << withIndex << " install " << int(installMode));
                    ResultTreeViews views;
                    views.showTree(t.root);
                    if (swapped)
                        views.prepareTree(ResultTreeViews::View::DataDeleted);
                    // Taken while the view is still swapped; returnTree then puts the folders back
                    // before the signature is made.
                    const Bytes bytes = streamOf(t.root, writeMode);
                    views.returnTree();
                    // Showing a tree sets folder marks from what they hold: the tree as written.
                    const std::vector<std::string> written = treeSignature(t.root);
                    ASSERT_EQ(written.size(), original.size());
                    BTreeTableClassUInt64_NDIR index;
                    rts::ReadTree read = rts::readTree(bytes, withIndex ? &index : nullptr);
                    ASSERT_TRUE(read.whole);
                    EXPECT_EQ(read.consumed, bytes.size());
                    // The signature has no entry for the root, hence the extra record: 150 files
                    // and 3 folders make 153 entries and 154 records.
                    EXPECT_EQ(read.records, original.size() + 1);
                    NewDir* root = rts::installReadTree(read.root, installMode, true);
                    EXPECT_EQ(treeSignature(root), written);
                    EXPECT_EQ(root->fileCount, 150u);
                    EXPECT_EQ(root->childrenCount, original.size());
                    // Install mode 1 has to leave the display arrays ready for access by index.
                    if (installMode == 1) {
                        EXPECT_EQ(TreeViewingOps::childAtIndex_(0, root)->fileType, kFolderType);
                    }
                    TreeBuildingOps::freeNDir(root);
                }
}

TEST(ResultTreeStreamTest, InstalledTreeIsNamedSummedAndMarkedDeletedFromItsFiles) {
    TreeBuilder t;
    NewDir* photos = t.folder(t.root, u"Photos");
    NewDir* inner = t.folder(photos, u"Inner");
    NewDir* gone = t.file(inner, u"gone.jpg", true);
    gone->fileSize = 300;
    NewDir* kept = t.file(photos, u"kept.jpg");
    kept->fileSize = 200;
    NewDir* emptyDeleted = t.folder(t.root, u"Old", true);
    (void)emptyDeleted;
    const Bytes bytes = streamOf(t.root, 0);
    NewDir* root = rts::installReadTree(rts::readTree(bytes, nullptr).root, 1, true);
    EXPECT_EQ(NewDirOps::fileNameOfDir(root), u"Root");
    // Paths are the parent's path, a slash and the parent's name, so "1" and "Root" give "1/Root"
    // for Photos.
    EXPECT_EQ(NewDirOps::pathNameOfDir(root), u"1");
    EXPECT_EQ(root->nodeID, kRootNodeID);
    EXPECT_EQ(root->parentID, kRootParentID);
    NewDir* p = TreeViewingOps::childAtIndex_(0, root);
    NewDir* in = TreeViewingOps::childAtIndex_(0, p);
    EXPECT_EQ(NewDirOps::pathNameOfDir(p), u"1/Root");
    EXPECT_EQ(NewDirOps::pathNameOfDir(in), u"1/Root/Photos");
    // Sums cover all levels: 300 from gone.jpg in Inner plus 200 from kept.jpg.
    EXPECT_EQ(p->fileSize, 500u);
    EXPECT_EQ(p->fileCount, 2u);
    // Counts every descendant and not just direct children: Inner, gone.jpg and kept.jpg. The root
    // adds Photos and Old to reach 5.
    EXPECT_EQ(p->childrenCount, 3u);
    EXPECT_EQ(root->childrenCount, 5u);
    // Inner was created without a deleted mark and gets it from gone.jpg. The mark climbs to the
    // root, although Photos also holds a file that isn't deleted.
    EXPECT_EQ(in->deleted, 1);
    EXPECT_EQ(p->deleted, 1);
    EXPECT_EQ(root->deleted, 1);
    EXPECT_EQ(p->nodeID, 0u);
    // The deleted lists hold the deleted entries once.
    EXPECT_EQ(root->deletedChildrenCount, 2u);
    // Only direct children count here: Inner for Photos, and Photos and Old for the root.
    EXPECT_EQ(p->deletedChildrenCount, 1u);
    TreeBuildingOps::freeNDir(root);
}

// Hand-made records: a name of 300 units, a folder of size 0 carrying extents, then a
// sibling that must still read right.
TEST(ResultTreeStreamTest, LongNamesAndFolderExtentsAreConsumed) {
    Bytes b;
    append(b, header(0, 0, 3, 3, 0, 4, 1, 1, 0, 2, 1));
    appendUtf16BE(b, u"Root");
    appendUtf16BE(b, u"1");
    // The name takes 600 bytes. It comes back as "Untitled", but those bytes must still be passed
    // over or the next header would be read from inside the name.
    append(b, header(5, 1, 0, 0, 1, 300, 0, 2, 0, 20, 2));
    appendUtf16BE(b, std::u16string(300, u'x'));
    append(b, header(0, 1, 0, 0, 0, 1, 0, 1, 2, 21, 2));
    appendUtf16BE(b, u"F");
    // Two extents of 12 bytes each. They belong to the record even though the folder's size is 0,
    // and their content doesn't matter here.
    append(b, Bytes(24, 0xAB));
    append(b, header(7, 1, 0, 0, 1, 4, 0, 2, 0, 22, 2));
    appendUtf16BE(b, u"next");
    rts::ReadTree r = rts::readTree(b, nullptr);
    ASSERT_TRUE(r.whole);
    EXPECT_EQ(r.consumed, b.size());
    const auto kids = std::vector<NewDir*>{TreeViewingOps::childAtIndex_(0, r.root), TreeViewingOps::childAtIndex_(1, r.root),
                                           TreeViewingOps::childAtIndex_(2, r.root)};
    EXPECT_EQ(NewDirOps::fileNameOfDir(kids[0]), u"Untitled");
    EXPECT_EQ(NewDirOps::pathNameOfDir(kids[1]), u"1");
    EXPECT_EQ(kids[1]->extentCount, 2u);
    EXPECT_EQ(NewDirOps::fileNameOfDir(kids[2]), u"next");
    EXPECT_EQ(kids[2]->fileSize, 7u);
    TreeBuildingOps::freeNDir(r.root);
}

// A cut anywhere drops the record it falls in and everything after it; a child count larger
// than the data stops at the end; a chain twenty thousand deep needs no deep stack.
TEST(ResultTreeStreamTest, CutsOverlargeCountsAndDeepChainsEndCleanly) {
    SmallTree t;
    const Bytes bytes = streamOf(t.root, 1);
    // The offsets where the four records end: 106, 216, 334 and 444.
    const size_t wholeAt[] = {106, 106 + 110, 106 + 110 + 118, bytes.size()};
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        rts::ReadTree r = rts::readTree(std::span(bytes).first(cut), nullptr);
        // A record counts only once its last byte is present. A cut at 300 lies past 106 and 216
        // but before 334, which leaves two.
        const size_t records = std::count_if(std::begin(wholeAt), std::end(wholeAt), [&](size_t w) { return w <= cut; });
        EXPECT_EQ(r.records, records) << cut;
        EXPECT_EQ(r.whole, cut == bytes.size()) << cut;
        EXPECT_EQ(r.root != nullptr, cut >= 106) << cut;
        // For cuts below 106 the root is null and is passed on all the same, so the loop relies on
        // freeNDir accepting null.
        TreeBuildingOps::freeNDir(r.root);
    }

    Bytes many;
    // Claims 4294967295 children while one follows. The count can't be used as a size to reserve;
    // the reader keeps the two records it found and reports the tree as not whole.
    append(many, header(0, 0, 0xFFFFFFFF, 0, 0, 1, 0, 1, 0, 2, 1));
    appendUtf16BE(many, u"R");
    append(many, header(1, 1, 0, 0, 1, 1, 0, 2, 0, 3, 2));
    appendUtf16BE(many, u"a");
    rts::ReadTree r = rts::readTree(many, nullptr);
    EXPECT_FALSE(r.whole);
    EXPECT_EQ(r.records, 2u);
    TreeBuildingOps::freeNDir(r.root);

    Bytes chain;
    // Each folder holds just the next one, with empty names and zero IDs, and the last holds a
    // 4-byte file. Below the root lie 19999 folders and that file, giving the 20000 entries
    // checked further down.
    for (int i = 0; i < 20000; ++i)
        append(chain, header(0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0));
    append(chain, header(4, 1, 0, 0, 1, 0, 0, 2, 0, 0, 0));
    r = rts::readTree(chain, nullptr);
    EXPECT_TRUE(r.whole);
    NewDir* root = rts::installReadTree(r.root, 1, true);
    EXPECT_EQ(root->childrenCount, 20000u);
    EXPECT_EQ(root->fileSize, 4u);
    // The deepest folder's path stops growing.
    const NewDir* d = root;
    // Stops at the folder whose first child is the file, which is the deepest one.
    while (d->childrenArrayCount && TreeViewingOps::childAtIndex_(0, d)->fileType == kFolderType)
        d = TreeViewingOps::childAtIndex_(0, d);
    // A slash for each level would alone take the path far past this limit.
    EXPECT_LE(d->pathLength, 1024u);
    TreeBuildingOps::freeNDir(root);
}

TEST(ResultTreeStreamTest, AWriteFailureIsReportedAndSticks) {
    SmallTree t;
    TempDir dir;
    const int fd = ::open((dir / "s").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    StreamOutput out(fd);
    // If counted in bytes, 150 falls after the root's 106 and inside A's record, so the failure
    // comes midway through the tree.
    out.failAfter(150);
    uint32_t count = 0;
    EXPECT_FALSE(rts::writeDir(t.root, out, 1, count));
    EXPECT_EQ(out.errorNumber(), ENOSPC);
    // Even one more byte is refused after the first error, so a caller can check once at the end
    // without missing an earlier failure.
    EXPECT_FALSE(out.write("x", 1));
    ::close(fd);
}

} // namespace
