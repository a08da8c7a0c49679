/*
 * Checks the byte layout of node records and the way carved files enter the tree and the auto.dat
 * file. The first tests build nodes by hand, compare the output of recordOf with exact bytes, then
 * feed it back through parse. The CarvedNodes tests share one fixture: its tree, ID counter and
 * first-folder pointer go into CarvedNodes, whose appended records are read back from disk.
 * Expected values that hold node addresses are computed at run time, since addresses differ from
 * run to run.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "tree/CarvedNodes.h"
#include "tree/NodeRecord.h"
#include "common/ByteOrder.h"
#include "support/TestApp.h"

namespace {

// A record identifies a node by its address, widened to 64 bits, so a child's parentKey can be
// matched with its folder's nodeKey.
uint64_t keyOf(const NewDir* d) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(d));
}

// Keys are copied in the machine's own byte order, unlike the numbers and text of a record, which
// are big-endian.
std::vector<uint8_t> hostKey(uint64_t k) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &k, 8);
    return b;
}

// Digits must come in pairs, because p moves two characters at a time. Spaces are optional, so
// adjacent literals may be joined without one: "55" followed by "00" still gives two bytes.
std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

struct Tree {
    NewDir* root = newNDir();
    Tree() {
        root->fileType = kFolderType;
        root->nodeID = kRootNodeID;
        root->parentID = kRootParentID;
        TreeBuildingOps::setFileName(u"Root", root);
        TreeBuildingOps::setPathName(u"1", root);
    }
    ~Tree() { TreeBuildingOps::freeNDir(root); }
};

TEST(NodeRecord, FolderWithEmptyNameAndRootPath) {
    Tree t;
    NewDir* folder = newNDir();
    folder->fileType = kFolderType;
    folder->nodeID = 9;
    folder->parentID = 2;
    folder->childrenCount = 3;
    folder->childrenArrayCount = 2;
    folder->fileCount = 2;
    // Five significant bytes show that the size field is wider than 32 bits; it is expected as 00
    // 00 00 11 22 33 44 55.
    folder->fileSize = 0x1122334455;
    folder->deleted = 1;
    folder->sectorsPerBlock = 256;
    // The parent key in the record is expected to be the address set here.
    folder->pndirPointer = t.root;
    TreeBuildingOps::setPathName(u"/Root", folder);
    TreeBuildingOps::addChild(folder, t.root);

    std::vector<uint8_t> expected = hex("00 00 00 11 22 33 44 55" // file size
                                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                        "00 00 00 00 00 00 00 00 00 00 00 00" // start offset, dates
                                        "00 00 00 02 00 00 00 09 00 00 00 02" // parent, node, files
                                        "00 00 01 00 00 00 00 03 00 00 00 02" // per block, entries, children
                                        "00 00 00 00 00 00 00 00"             // extents, byte offset
                                        "00 00 00 05 00 01 00 00 00 01 00 00"); // lengths, kind, flags
    // The two keys close the fixed part: 80 bytes from the table above plus 2 * 8 make 96. The
    // text follows, two bytes per UTF-16 unit, high byte first, so "/Root" adds 10.
    auto key = hostKey(keyOf(folder)), parent = hostKey(keyOf(t.root));
    expected.insert(expected.end(), key.begin(), key.end());
    expected.insert(expected.end(), parent.begin(), parent.end());
    for (char16_t c : std::u16string(u"/Root"))
        expected.insert(expected.end(), {0, static_cast<uint8_t>(c)});
    EXPECT_EQ(node_record::recordOf(folder), expected);
    EXPECT_EQ(expected.size(), 96u + 10);
}

TEST(NodeRecord, FileWithThreeExtentsAndRootWithoutParent) {
    Tree t;
    NewDir* file = newNDir();
    file->fileType = kFileType;
    file->pndirPointer = t.root;
    TreeBuildingOps::setFileName(u"\u00e9.jpg", file);
    TreeBuildingOps::setPathName(u"/Root/ignored", file);
    // This start block needs 33 bits, so a field cut to 32 would lose the leading 1. With 512-byte
    // blocks, 2^32 of them make 2 TiB.
    const uint64_t beyond2TiB = (uint64_t{1} << 32) + 0x12345;
    TreeBuildingOps::addDataExtStartBlock(7, 8, file);
    TreeBuildingOps::addDataExtStartBlock(beyond2TiB, 0xFFFFFFFF, file);
    // The largest start whose end, start plus count, still fits in 64 bits without wrapping to 0.
    TreeBuildingOps::addDataExtStartBlock(UINT64_MAX - 1, 1, file);
    TreeBuildingOps::addChild(file, t.root);
    // A copy taken before recordOf runs; comparing it afterwards shows whether the text was
    // byte-swapped in place.
    const std::u16string nameBefore = TreeBuildingOps::fileNameOfDir(file);

    const std::vector<uint8_t> rec = node_record::recordOf(file);
    ASSERT_EQ(rec.size(), 96u + 2 * 5 + 3 * 12) << "the path of a file is not written";
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 96, rec.begin() + 106),
              hex("00 e9 00 2e 00 6a 00 70 00 67"));
    // The second extent starts at 96 fixed bytes + 10 of name + 12 of the first extent = 118. Each
    // extent is an 8-byte start and a 4-byte count, both big-endian.
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 118, rec.begin() + 130),
              hex("00 00 00 01 00 01 23 45 ff ff ff ff"));
    EXPECT_EQ(TreeBuildingOps::fileNameOfDir(file), nameBefore) << "the node's own text stays in host order";

    auto back = node_record::parse(rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recordSize, rec.size());
    EXPECT_EQ(back->name, nameBefore);
    EXPECT_TRUE(back->path.empty());
    ASSERT_EQ(back->extents.size(), 3u);
    EXPECT_EQ(back->extents[1], (std::pair<uint64_t, uint32_t>{beyond2TiB, 0xFFFFFFFF}));
    EXPECT_EQ(back->extents[2].first, UINT64_MAX - 1);
    EXPECT_EQ(back->nodeKey, keyOf(file));
    EXPECT_EQ(back->parentKey, keyOf(t.root));
    // A shortened record must be refused wherever it is cut. The record has 142 bytes, so the cuts
    // run 0, 7, ... 140, from an empty span to one just two bytes short.
    for (size_t cut = 0; cut < rec.size(); cut += 7)
        EXPECT_FALSE(node_record::parse(std::span(rec).first(cut))) << cut;

    // A folder's record carries both name and path, whereas the file above gave back an empty
    // path. A node with no parent gets the key 0.
    auto root = node_record::parse(node_record::recordOf(t.root));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->parentKey, 0u);
    EXPECT_EQ(root->path, u"1");
    EXPECT_EQ(root->name, u"Root");
}

class CarvedNodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Truncation makes each test start with no records. A failed ASSERT here skips the test
        // body, but TearDown still runs.
        fd = ::open((dir / "auto.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }
    // The records appended so far, parsed one after another.
    std::vector<node_record::Parsed> records() {
        std::ifstream in(dir / "auto.dat", std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<node_record::Parsed> out;
        for (size_t at = 0; at < bytes.size();) {
            auto r = node_record::parse(std::span(bytes).subspan(at));
            if (!r)
                break;
            // Records vary in length with their text and extents, so the next one can be found
            // only from the size of this one.
            at += r->recordSize;
            out.push_back(*r);
        }
        return out;
    }
    TempDir dir;
    int fd = -1;
    Tree t;
    // The next free node ID: the first folder takes 9, its two files take 10 and 11, and 12 is
    // left.
    uint32_t maxFileID = 9;
    NewDir* dirFirstSigFound = nullptr;
};

TEST_F(CarvedNodesTest, FolderIsHungAndWrittenWithItsFirstFile) {
    CarvedNodes carved(t.root, maxFileID, dirFirstSigFound, 512);
    NewDir* mp3 = newNDir();
    carved.createSignatureSearchFolderNode(mp3, u"MP3 Files", u".mp3");
    EXPECT_EQ(mp3->nodeID, 9u);
    EXPECT_EQ(TreeBuildingOps::pathNameOfDir(mp3), u"/Root");
    EXPECT_EQ(TreeBuildingOps::extensionOfDir(mp3), u"mp3");
    // Creating the folder gives it an ID and a path but does not link it under Root. That waits
    // for the first file, so a type that finds nothing leaves no empty folder in the tree.
    EXPECT_EQ(t.root->childrenArrayCount, 0u);

    // The first file brings two records, folder before file, so a reader meets the parent's key
    // before a child refers to it. The second file adds just its own.
    NewDir* first = carved.addDetailsToNdir(mp3, 1025, 100, fd);
    EXPECT_EQ(records().size(), 2u);
    NewDir* second = carved.addDetailsToNdir(mp3, 1024, 200, fd);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].name, u"MP3 Files");
    EXPECT_EQ(recs[0].path, u"/Root");
    EXPECT_EQ(recs[1].parentKey, recs[0].nodeKey);
    EXPECT_EQ(recs[2].name, u"file2.mp3");

    EXPECT_EQ(TreeBuildingOps::fileNameOfDir(first), u"file1.mp3");
    EXPECT_EQ(first->extentList->startBlock, 100u);
    // Sizes are rounded up to whole 512-byte sectors: 1025 bytes need 3, while 1024 fit exactly in
    // 2.
    EXPECT_EQ(first->extentList->blockCount, 3u);
    EXPECT_EQ(second->extentList->blockCount, 2u);
    EXPECT_EQ(second->nodeID, 11u);
    EXPECT_EQ(second->parentID, 9u);
    EXPECT_EQ(second->sectorsPerBlock, 1);
    EXPECT_EQ(second->startSectorOffset, 0u);
    EXPECT_EQ(mp3->childrenCount, 2u);
    EXPECT_EQ(mp3->fileCount, 2u);
    EXPECT_EQ(mp3->fileSize, 2049u);
    // Root's childrenCount covers the whole subtree, the folder and its two files, while
    // childrenArrayCount covers direct children, here the folder alone.
    EXPECT_EQ(t.root->childrenCount, 3u);
    EXPECT_EQ(t.root->childrenArrayCount, 1u);
    EXPECT_EQ(dirFirstSigFound, mp3);
    EXPECT_EQ(maxFileID, 12u);

    NewDir* jpg = newNDir();
    carved.createSignatureSearchFolderNode(jpg, u"JPG Files", u".jpg");
    // A file of zero bytes is still added, with an extent of zero blocks. The pointer to the first
    // folder found must stay on the MP3 folder when a second type turns up.
    carved.addDetailsToNdir(jpg, 0, 5, fd);
    EXPECT_EQ(jpg->childList->dir->extentList->blockCount, 0u);
    EXPECT_EQ(dirFirstSigFound, mp3);
}

TEST_F(CarvedNodesTest, RawPreviewKeepsItsByteOffset) {
    CarvedNodes carved(t.root, maxFileID, dirFirstSigFound, 512);
    NewDir* previews = newNDir();
    carved.createSignatureSearchFolderNode(previews, u"RAW Jpg Files", u"");
    NewDir* jpg = carved.addDetailsOfRawJpgFile(previews, (uint64_t{1} << 33) + 5, 1000, 100, fd);
    EXPECT_EQ(TreeBuildingOps::fileNameOfDir(jpg), u"file - Raw Jpg1.jpg");
    EXPECT_EQ(jpg->firstSectorByteOffset, 100u);
    EXPECT_EQ(jpg->fileSize, 1000u);
    // The offset counts towards the run: 100 + 1000 = 1100 bytes need 3 sectors of 512, where 1000
    // bytes alone would need 2.
    EXPECT_EQ(jpg->extentList->blockCount, 3u) << "bytes 100 to 1099 of the run lie in three sectors";
    const auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].firstSectorByteOffset, 100u);
    // The start sector lies above 2^32, so it must pass through both the node and the written
    // record as a 64-bit value.
    EXPECT_EQ(recs[1].extents[0].first, (uint64_t{1} << 33) + 5);
}

} // namespace
