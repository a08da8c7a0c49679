/*
 * Checks that the deleted-file scan rebuilds files from old catalog and extents leaves left in a
 * journal, and that it offers no live file as deleted. SetUp() assembles the volume as bytes in
 * image; a test may patch those bytes before scan() writes them to disk, opens the partition and
 * runs the scan. The resulting tree hangs from dirRoot, and each test releases it with freeNDir
 * once its checks are done. A second, parameterized fixture runs the same scan over corpus images
 * and compares the outcome with their manifests.
 */
#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "HFSPlusPartitionVolume.h"
#include "support/Corpus.h"
#include "support/HFSPlusImageBuilder.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

namespace {

using namespace hfsfixture;
using Ops = TreeBuildingOps;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kNode = 4096;
constexpr uint32_t kJournalInfoBlock = 30;
constexpr uint32_t kJournalBlock = 31; // the journal's first block
constexpr uint32_t kJournalBlocks = 16;

Bytes file(uint32_t parent, const std::u16string& name, uint32_t id, uint64_t size, uint32_t totalBlocks,
           const ExtentList& extents) {
    return cat(catalogKey(parent, name), fileRecord(id, size, totalBlocks, extents));
}
Bytes folder(uint32_t parent, const std::u16string& name, uint32_t id) {
    return cat(catalogKey(parent, name), folderRecord(id));
}
Bytes blockOf(uint8_t fill) {
    return Bytes(kBlock, fill);
}
// Adjacent blocks are kept as separate extents on purpose: (300, 8) gives 300 to 307 as eight
// extents, which fills the eight slots of a catalog record and leaves any further block to the
// extents-overflow file.
ExtentList oneBlockEach(uint32_t first, uint32_t count) {
    ExtentList out;
    for (uint32_t b = 0; b < count; ++b)
        out.push_back({first + b, 1});
    return out;
}

// A journaled volume whose live catalog holds one folder and one file, and whose journal holds
// an older copy of a catalog leaf (with entries since deleted) and of an extents-overflow leaf.
class JournalScan : public ::testing::Test {
protected:
    void SetUp() override {
        hfsfixture::Volume v(kBlock, 512);
        // The live extents tree has no leaves, so the overflow records of big.bin and held.bin
        // exist only in the journal.
        v.setExtentsFile(4, {headerNode(kNode, 0, 0, 0, 0, 0, 1)}, kNode);
        v.setCatalogFile(10, catalogTree({{2, u"docs", folderRecord(20)},
                                          {20, u"live.txt", fileRecord(21, 100, 1, {{100, 1}})}},
                                         kNode),
                         kNode);
        putBE32(v.header, 4, 0x2000); // journaled
        putBE32(v.header, 12, kJournalInfoBlock);
        Bytes info(kBlock, 0);
        // Byte offset and length of the journal, counted from the start of the volume: 31 * 4096 =
        // 126976 and 16 * 4096 = 65536.
        putBE64(info, 36, static_cast<uint64_t>(kJournalBlock) * kBlock);
        putBE64(info, 44, static_cast<uint64_t>(kJournalBlocks) * kBlock);
        v.put(kJournalInfoBlock, info);

        // Unlike in a real leaf, the records are not sorted by key, and (20, live.txt) occurs
        // twice with different sizes. The thread record near the end repeats the name gone.jpg, so
        // taking it for a file would show up in the count of that name.
        Node old(kNode, 0xFF, 1);
        old.add(folder(2, u"docs", 20))                          // live: a deleted folder of the same ID
            .add(file(20, u"live.txt", 21, 100, 1, {{100, 1}}))  // the live file itself
            .add(file(20, u"live.txt", 21, 90, 1, {{101, 1}}))   // an older version of it
            .add(file(20, u"gone.jpg", 22, 6000, 2, {{200, 2}})) // deleted, under a live folder
            .add(file(2, u"root.txt", 23, 10, 1, {{202, 1}}))
            .add(file(77, u"orphan.bin", 24, 20, 1, {{203, 1}}))
            .add(file(2, u"empty.txt", 27, 0, 0, {}))
            .add(file(2, u".DS_Store", 28, 10, 1, {{204, 1}}))
            .add(cat(catalogKey(22, u""), threadRecord(4, 20, u"gone.jpg")))
            .add(file(2, u"big.bin", 25, 10 * kBlock - 10, 10, oneBlockEach(300, 8)))
            .add(file(2, u"held.bin", 26, 12 * kBlock, 12, oneBlockEach(400, 8)));
        // The last part of an extent key is the file block where the record begins: 8 comes right
        // after the eight blocks in the catalog record, 10 after those and the two at 410.
        Node extents(kNode, 0xFF, 1);
        extents.add(cat(extentKey(25, 0, 8), extentRecord({{310, 2}})))
            .add(cat(extentKey(26, 0, 10), extentRecord({{420, 2}}))) // met before the record it follows
            .add(cat(extentKey(26, 0, 8), extentRecord({{410, 2}})))
            .add(cat(extentKey(25, 0xFF, 8), extentRecord({{330, 2}}))) // a resource fork
            .add(cat(extentKey(99, 0, 8), extentRecord({{340, 2}})));   // no such file
        // Copies sit at sector, not block, boundaries inside the journal.
        Bytes journal(static_cast<size_t>(kJournalBlocks) * kBlock, 0);
        // The three copies start at bytes 1536, 20992 and 36864 of the journal and are 4096 bytes
        // long, so none overwrites another; the first two lie off a block boundary.
        std::copy(old.bytes().begin(), old.bytes().end(), journal.begin() + 3 * 512);
        std::copy(extents.bytes().begin(), extents.bytes().end(), journal.begin() + 5 * kBlock + 512);
        // A second copy of the same leaf: nothing is added twice.
        std::copy(old.bytes().begin(), old.bytes().end(), journal.begin() + 9 * kBlock);
        v.put(kJournalBlock, journal);
        // Each block is filled with its own number modulo 256, so a byte read back tells which
        // block it came from: block 410 gives 154.
        for (uint32_t b : {100u, 101u, 200u, 201u, 202u, 203u, 310u, 311u, 410u, 411u, 420u, 421u})
            v.put(b, blockOf(static_cast<uint8_t>(b)));
        for (uint32_t b = 300; b < 308; ++b)
            v.put(b, blockOf(static_cast<uint8_t>(b)));
        for (uint32_t b = 400; b < 408; ++b)
            v.put(b, blockOf(static_cast<uint8_t>(b)));
        v.finish();
        image = v.bytes();
    }
    // Puts the volume behind `before` filler bytes, which must be a multiple of 512 because the
    // partition start is passed in sectors. A nonzero value exposes any offset taken from the disk
    // instead of the volume. The return type needs its leading colons, as hfsfixture has a Volume
    // too.
    std::unique_ptr<::Volume> scan(size_t before = 0) {
        Bytes placed(before, 0x5A);
        placed.insert(placed.end(), image.begin(), image.end());
        const auto path = dir / ("j" + std::to_string(before) + ".img");
        writeFile(path, placed);
        auto v = partitionVolume(path, before / 512, image.size() / 512);
        v->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
        return v;
    }
    Bytes image;
    TestApp app;
    TempDir dir;
};

TEST_F(JournalScan, DeletedEntriesComeBackUnderTheirParentsWithTheirBytes) {
    for (size_t before : {size_t{0}, size_t{1} << 20}) {
        auto v = scan(before);
        NewDir* root = v->dirRoot;
        ASSERT_TRUE(root);
        NewDir* gone = recovered::find(root, "/docs/gone.jpg");
        ASSERT_TRUE(gone) << before;
        EXPECT_EQ(gone->deleted, 1);
        const auto bytes = recovered::readFile(*v, gone);
        ASSERT_TRUE(bytes);
        Bytes expected = blockOf(200);
        const Bytes second = blockOf(201);
        expected.insert(expected.end(), second.begin(), second.end());
        // The two blocks hold 8192 bytes, but the file ends at 6000: 4096 bytes of 200 and then
        // 1904 of 201.
        expected.resize(6000);
        EXPECT_EQ(*bytes, expected);
        EXPECT_TRUE(recovered::find(root, "/root.txt"));
        EXPECT_TRUE(recovered::find(root, "/Lost Files/orphan.bin"));
        // An older version of a live file is offered; the live one is not.
        NewDir* older = recovered::find(root, "/docs/live.txt");
        ASSERT_TRUE(older);
        // The size tells the two versions apart: 90 bytes in the journal's older record, 100 in
        // the live one.
        EXPECT_EQ(older->fileSize, 90u);
        for (const char* absent : {"/empty.txt", "/.DS_Store"})
            EXPECT_FALSE(recovered::find(root, absent)) << absent;
        // Each copy of the leaf adds its entries once.
        size_t named = 0;
        for (NewDir* d : recovered::descendants(root))
            named += Ops::fileNameOfDir(d) == u"gone.jpg";
        EXPECT_EQ(named, 1u);
        Ops::freeNDir(v->dirRoot);
    }
}

TEST_F(JournalScan, ExtentsLeafCopiesCompleteFilesOfMoreThanEightExtents) {
    auto v = scan();
    NewDir* root = v->dirRoot;
    NewDir* big = recovered::find(root, "/big.bin");
    NewDir* held = recovered::find(root, "/held.bin");
    ASSERT_TRUE(big);
    ASSERT_TRUE(held);
    // Eight blocks from the catalog record plus the two at 310. Had the resource fork's record
    // been joined as well, there would be 12.
    EXPECT_EQ(recovered::blockCount(big), 10u);
    EXPECT_EQ(big->complete, kCompleteGood);
    // The record for blocks 10-11 came first and waited for the one for 8-9; a file completed
    // by a held-back record is judged on the extents it had before the join.
    EXPECT_EQ(recovered::blockCount(held), 12u);
    EXPECT_EQ(held->complete, kCompleteUnknown);
    const auto bytes = recovered::readFile(*v, held);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 12u * kBlock);
    // The content proves the order of the join: had the records been appended as they were met,
    // block 420 (byte 164) would stand here instead of block 410 (byte 154).
    EXPECT_EQ((*bytes)[8 * kBlock], 410 & 0xFF);
    EXPECT_EQ((*bytes)[10 * kBlock], 420 & 0xFF);
    Ops::freeNDir(v->dirRoot);
}

TEST_F(JournalScan, AZeroBlockSizeNeitherHangsNorDividesByZero) {
    // Both headers are patched, the primary at byte 1024 and the alternate 1024 bytes before the
    // end, so neither can supply a block size for the other.
    putBE32(image, 1024 + 40, 0);               // block size
    putBE32(image, image.size() - 1024 + 40, 0);
    auto v = scan();
    ASSERT_TRUE(v->dirRoot);
    EXPECT_EQ(v->dirRoot.load()->childrenArrayCount, 0u);
    EXPECT_TRUE(app.controller.called("updateProgress"));
    Ops::freeNDir(v->dirRoot);
}

TEST_F(JournalScan, AJournalOutsideTheVolumeIsNotRead) {
    // Moves the journal's start to 1 TiB while the volume is 512 * 4096 bytes, or 2 MiB. root.txt
    // is known only from the journal, so its absence below shows that nothing was read from there.
    putBE64(image, kJournalInfoBlock * kBlock + 36, uint64_t{1} << 40);
    auto v = scan();
    ASSERT_TRUE(v->dirRoot);
    EXPECT_FALSE(recovered::find(v->dirRoot, "/root.txt"));
    Ops::freeNDir(v->dirRoot);
}

// The real images hold no catalog leaves in a journal: the pass must still run through and
// offer no live file as deleted.
class DeletedScanOnCorpus : public ::testing::TestWithParam<const char*> {
protected:
    TestApp app;
};

TEST_P(DeletedScanOnCorpus, RunsToItsEndAndKeepsLiveFilesOut) {
    VEMLO_CORPUS_IMAGE(image, GetParam());
    const nlohmann::json vol = corpus::fsManifest(GetParam())["volumes"][0];
    auto v = partitionVolume(image, 0, vol["size"].get<uint64_t>() / 512);
    // Stage 1 alone: every live file is indexed.
    v->createRoot();
    v->fillVIB();
    v->checkCatalogAndExtentsFile();
    v->startMakingTreeDeletedFileScan();
    size_t existing = 0;
    for (const auto& e : vol["entries"])
        existing += e["state"] == "existing" && e["type"] == "file" && e["size"].get<uint64_t>() != 0;
    ASSERT_TRUE(v->btreeNormalScan);
    // A lower bound, because `existing` leaves out empty files.
    EXPECT_GE(static_cast<size_t>(v->btreeNormalScan->numItems()), existing);
    TreeBuildingOps::freeBtreeNormalScanNDIRs(v->btreeNormalScan.get());
    Ops::freeNDir(v->dirRoot);

    auto w = partitionVolume(image, 0, vol["size"].get<uint64_t>() / 512);
    w->scanForDeletedFiles(*ScanRequest::forRawSearchMode(0, 0, 0, {}));
    ASSERT_TRUE(w->dirRoot);
    const auto& updates = app.controller.progressUpdates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back()[keys::kProgressStatus].toString(), keys::kStatusTreeCompleted);
    for (NewDir* d : recovered::descendants(w->dirRoot)) {
        if (d->fileType != kFileType)
            continue;
        // Compares name and size but not the folder, since a deleted file may end up in another
        // place than its path says. The added slash keeps b.txt from matching ab.txt. An older
        // version of a live file with a different size is allowed.
        for (const auto& e : vol["entries"])
            EXPECT_FALSE(e["state"] == "existing" && e["type"] == "file" &&
                         e["path"].get<std::string>().ends_with("/" + recovered::utf8(Ops::fileNameOfDir(d))) &&
                         e["size"].get<uint64_t>() == d->fileSize)
                << e["path"];
    }
    size_t deleted = 0;
    for (NewDir* d : recovered::descendants(w->dirRoot))
        deleted += d->fileType == kFileType;
    std::printf("%s: %zu live files indexed, %zu deleted files found\n", GetParam(), existing, deleted);
    Ops::freeNDir(w->dirRoot);
}

INSTANTIATE_TEST_SUITE_P(Images, DeletedScanOnCorpus, ::testing::Values("hfsplus", "hfsplus_journaled", "hfsx"));

} // namespace
