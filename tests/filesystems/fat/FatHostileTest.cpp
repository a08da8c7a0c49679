/*
 * Builds small FAT volumes byte by byte, runs FatRecovery over them and checks the resulting tree,
 * extents and alerts. FatImage produces the raw bytes: its layout fields are set first, build()
 * turns them into a zeroed volume, and only then can entries, table links and deliberate damage be
 * written. Scan puts those bytes behind a DMedia, runs the pass in its constructor and owns the
 * tree until it goes out of scope. The hostile tests check that damaged or cyclic structures end
 * with bounded results, while the others check that intact layouts are read exactly.
 */
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "tree/NewDir.h"
#include "device/DMedia.h"
#include "filesystems/fat/FatRecovery.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/LittleEndian.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"

using recovered::utf16;

namespace {

// A small FAT16 volume laid out in memory: boot sector, FAT copies, fixed root, clusters.
struct FatImage {
    // The offsets in every helper below are computed from these fields, so they have to be final
    // before build() runs. Changing one afterwards would move the computed regions away from the
    // bytes already laid out.
    uint32_t bytesPerSector = 512;
    uint32_t sectorsPerCluster = 1;
    uint32_t fats = 2;
    uint32_t fatSectors = 2;
    uint32_t rootEntries = 64;
    uint32_t clusters = 100;
    std::vector<uint8_t> bytes;

    // Rounds up, because a partly filled sector still belongs to the root. The default 64 entries
    // take 2048 bytes, exactly 4 sectors, while 24 entries take 768 bytes and need 2.
    uint32_t rootSectors() const { return (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector; }
    // The leading 1 is the single reserved sector that holds the boot sector. With the defaults
    // this gives 1 + 2 * 2 + 4 = 9, so cluster 2 begins at byte 4608.
    uint32_t dataSector() const { return 1 + fats * fatSectors + rootSectors(); }
    uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }

    FatImage& build() {
        const uint32_t total = dataSector() + clusters * sectorsPerCluster;
        // Replaces whatever the image held, so entries, links or damage written before this call
        // are lost.
        bytes.assign(static_cast<size_t>(total) * bytesPerSector, 0);
        uint8_t* b = bytes.data();
        b[0] = 0xEB;
        b[2] = 0x90;
        putLE16(b + 11, bytesPerSector);
        b[13] = static_cast<uint8_t>(sectorsPerCluster);
        putLE16(b + 14, 1);
        b[16] = static_cast<uint8_t>(fats);
        putLE16(b + 17, rootEntries);
        // The sector count goes into the 16-bit field when it fits and into the 32-bit field
        // otherwise, with the unused one left at 0. The default volume has 9 + 100 = 109 sectors
        // and uses the 16-bit field.
        putLE16(b + 19, total <= 0xFFFF ? total : 0);
        putLE32(b + 32, total > 0xFFFF ? total : 0);
        b[21] = 0xF8;
        putLE16(b + 22, fatSectors);
        b[510] = 0x55;
        b[511] = 0xAA;
        // Entries 0 and 1 of a FAT name no cluster. The first byte of entry 0 repeats the media
        // byte stored at offset 21 of the boot sector, and a test below damages exactly this byte
        // in one or both copies.
        for (uint32_t copy = 0; copy < fats; ++copy) {
            uint8_t* f = b + (1 + copy * fatSectors) * bytesPerSector;
            f[0] = 0xF8;
            f[1] = f[2] = f[3] = 0xFF;
        }
        return *this;
    }
    // Writes the link into each copy so that they agree. There is no range check: the default
    // 2-sector table holds 512 entries, and a larger cluster number would land in the next copy or
    // in the root region.
    void fat(uint32_t cluster, uint32_t value) {
        for (uint32_t copy = 0; copy < fats; ++copy)
            putLE16(bytes.data() + (1 + copy * fatSectors) * bytesPerSector + 2 * cluster, value);
    }
    uint8_t* root(uint32_t index) {
        return bytes.data() + (1 + fats * fatSectors) * bytesPerSector + 32 * index;
    }
    // Data clusters are numbered from 2, hence the subtraction; c below 2 would wrap around. The
    // index selects a 32-byte directory slot, and stays at 0 when the cluster holds file data.
    uint8_t* cluster(uint32_t c, uint32_t index = 0) {
        return bytes.data() +
               (static_cast<size_t>(dataSector()) + (c - 2) * sectorsPerCluster) * bytesPerSector +
               32 * index;
    }
    // The name needs exactly 11 characters, padded with spaces and without a dot, since the copy
    // ignores any terminator. The first cluster is split, high half at offset 20 and low half at
    // 26. Other bytes of the slot keep their values, which are zero in a fresh image.
    static void entry(uint8_t* at, const char* name11, uint8_t attributes, uint32_t first, uint32_t size) {
        std::memcpy(at, name11, 11);
        at[11] = attributes;
        putLE16(at + 20, first >> 16);
        putLE16(at + 26, first & 0xFFFF);
        putLE32(at + 28, size);
    }
    // A folder's first cluster: "." and "..", then nothing.
    void folder(uint32_t c, uint32_t parent) {
        // Both dot entries are needed for the pass to list the folder's contents, as the NODOTS
        // case below shows. A parent of 0 stands for the root directory.
        entry(cluster(c, 0), ".          ", 0x10, c, 0);
        entry(cluster(c, 1), "..         ", 0x10, parent, 0);
        // Ends the chain after one cluster. A test that wants a longer or broken chain has to call
        // fat() after folder(), or its link is overwritten here.
        fat(c, 0xFFFF);
    }
};

// Runs one recovery over an image and keeps everything the results refer to. The state points at
// members of this same object, so it must stay where it was built; the unique_ptr member rules out
// copying and the declared destructor suppresses moving.
struct Scan {
    TempDir dir;
    std::unique_ptr<DMedia> media;
    BTreeTableClass btree;
    BTreeTableClassUInt32 firstBlocks;
    FileSystemPassState state;
    std::optional<FatRecovery> pass;
    bool result = false;

    // The pass has already finished when the constructor returns, so a caller can only inspect the
    // outcome. A test that must change the state beforehand sets up the pieces itself, as the stop
    // test does.
    Scan(const FatImage& image, uint32_t deviceSectorSize = 512, const std::string& content = "FAT16") {
        media = disk::media(dir, image.bytes, static_cast<int>(deviceSectorSize));
        state.dirRoot = recovered::makeRoot(&btree);
        state.btree = &btree;
        state.btreeFirstFileBlock = &firstBlocks;
        pass.emplace(*media, state, content);
        result = pass->startFATFileSystemRecovery();
    }
    // The body of a destructor runs before the members are destroyed, so the B-tree and the media
    // still exist while the nodes are freed.
    ~Scan() { TreeBuildingOps::freeNDir(state.dirRoot); }
    // Follows the names down from the root. Once a part is missing the node stays null through the
    // remaining parts, so a path broken at any level gives null.
    NewDir* at(std::initializer_list<const char16_t*> path) const {
        NewDir* node = state.dirRoot;
        for (const char16_t* part : path)
            node = node ? recovered::child(node, part) : nullptr;
        return node;
    }
};

} // namespace

TEST(FatRecoveryHostile, ImpossibleBootSectorsAreRefusedWithTheAlert) {
    struct Case {
        const char* what;
        std::function<void(FatImage&)> damage;
    };
    // Each case spoils one property of an otherwise valid image. For example, 60000 root entries
    // would need 3750 sectors in a volume of 109.
    const Case cases[] = {
        {"no sectors per cluster", [](FatImage& i) { i.bytes[13] = 0; }},
        {"odd sectors per cluster", [](FatImage& i) { i.bytes[13] = 3; }},
        {"clusters larger than the volume", [](FatImage& i) { i.bytes[13] = 254; }},
        {"no FAT", [](FatImage& i) { i.bytes[16] = 0; }},
        {"three FATs", [](FatImage& i) { i.bytes[16] = 3; }},
        {"no jump", [](FatImage& i) { i.bytes[0] = 0; }},
        {"no signature", [](FatImage& i) { i.bytes[511] = 0; }},
        {"sector size not a multiple of 512", [](FatImage& i) { putLE16(&i.bytes[11], 1000); }},
        {"FAT of no sectors", [](FatImage& i) { putLE16(&i.bytes[22], 0); }},
        {"root region past the end", [](FatImage& i) { putLE16(&i.bytes[17], 60000); }},
        {"media byte in neither copy",
         [](FatImage& i) {
             // With 2 sectors per FAT the copies start at sectors 1 and 3, so these are the first
             // bytes of both.
             i.bytes[512] = 0;
             i.bytes[512 * 3] = 0;
         }},
        {"shorter than its check", [](FatImage& i) { i.bytes.resize(1024); }},
    };
    for (const Case& c : cases) {
        // A fresh app for each case starts the alert list empty, which is what makes the count of
        // exactly one meaningful.
        TestApp app;
        FatImage image;
        image.build();
        // Gives the volume something to find, so that an empty tree shows a refusal and not merely
        // an empty root. The damage has to come after this and after build().
        FatImage::entry(image.root(0), "FILE    TXT", 0x20, 2, 10);
        c.damage(image);
        Scan scan(image);
        EXPECT_FALSE(scan.result) << c.what;
        EXPECT_EQ(scan.state.dirRoot->childList, nullptr) << c.what;
        ASSERT_EQ(app.controller.alerts().size(), 1u) << c.what;
        EXPECT_EQ(app.controller.alerts()[0].title, "!Volume corrupted");
    }

    // One FAT copy, or only the second copy's media byte intact, is a readable volume.
    TestApp app;
    FatImage one;
    one.fats = 1;
    one.build();
    FatImage::entry(one.root(0), "FILE    TXT", 0x20, 2, 10);
    EXPECT_TRUE(Scan(one).result);
    FatImage second;
    second.build();
    // Clears the media byte of the first copy only; the one at byte 1536 stays 0xF8.
    second.bytes[512] = 0;
    EXPECT_TRUE(Scan(second).result);
    EXPECT_TRUE(app.controller.alerts().empty());
}

TEST(FatRecoveryHostile, LoopingAndStrayLinksEndCleanly) {
    TestApp app;
    FatImage image;
    image.build();
    const uint32_t cb = image.clusterBytes();
    // Files: a looping chain, a chain that leaves the volume, a first cluster beyond the
    // volume, an entry that claims 4 GiB.
    FatImage::entry(image.root(0), "LOOP    BIN", 0x20, 10, 10 * cb);
    image.fat(10, 11);
    image.fat(11, 10);
    FatImage::entry(image.root(1), "OUT     BIN", 0x20, 12, 3 * cb);
    image.fat(12, 5000);
    FatImage::entry(image.root(2), "FAR     BIN", 0x20, 60000, 2 * cb);
    FatImage::entry(image.root(3), "HUGE    BIN", 0x20, 20, 0xFFFFFFFF);
    image.fat(20, 0xFFFF);
    // Folders: one that contains itself, one whose grandchild points back at it, two that
    // share a cluster, one whose chain loops, one whose chain leaves the volume.
    FatImage::entry(image.root(4), "SELF       ", 0x10, 30, 0);
    image.folder(30, 0);
    FatImage::entry(image.cluster(30, 2), "SELF       ", 0x10, 30, 0);
    FatImage::entry(image.root(5), "A          ", 0x10, 32, 0);
    image.folder(32, 0);
    FatImage::entry(image.cluster(32, 2), "B          ", 0x10, 33, 0);
    image.folder(33, 32);
    FatImage::entry(image.cluster(33, 2), "BACK       ", 0x10, 32, 0);
    FatImage::entry(image.root(6), "TWIN1      ", 0x10, 34, 0);
    FatImage::entry(image.root(7), "TWIN2      ", 0x10, 34, 0);
    image.folder(34, 0);
    FatImage::entry(image.cluster(34, 2), "INSIDE  TXT", 0x20, 0, 0);
    FatImage::entry(image.root(8), "DLOOP      ", 0x10, 35, 0);
    image.folder(35, 0);
    // Replaces the end mark that folder() has just written, making 35 and 36 point at each other.
    image.fat(35, 36);
    image.fat(36, 35);
    // Fills the remaining 14 of the 16 slots. A slot whose first byte is zero ends a FAT
    // directory, so a gap here would stop the listing before NEXT.TXT in cluster 36.
    for (uint32_t i = 2; i < cb / 32; ++i)
        FatImage::entry(image.cluster(35, i), "FILL    TXT", 0x20, 0, 0);
    FatImage::entry(image.cluster(36, 0), "NEXT    TXT", 0x20, 0, 0);
    FatImage::entry(image.root(9), "DOUT       ", 0x10, 37, 0);
    image.folder(37, 0);
    image.fat(37, 9999);
    // A folder whose cluster lacks its dot entries stays empty.
    FatImage::entry(image.root(10), "NODOTS     ", 0x10, 38, 0);
    FatImage::entry(image.cluster(38, 0), "GHOST   TXT", 0x20, 0, 0);

    Scan scan(image);
    ASSERT_TRUE(scan.result);
    EXPECT_TRUE(app.controller.alerts().empty());

    const FatGeometry& g = scan.pass->geometry();
    NewDir* loop = scan.at({u"LOOP.BIN"});
    ASSERT_TRUE(loop);
    EXPECT_EQ(recovered::blockCount(loop), 10u); // the loop's two clusters, then the size's contiguous rest
    // Blocks count from 0 at cluster 2, so cluster 10 is block 8.
    EXPECT_EQ(loop->extentList->startBlock, 8u);
    NewDir* out = scan.at({u"OUT.BIN"});
    ASSERT_TRUE(out);
    EXPECT_EQ(recovered::blockCount(out), 3u);
    NewDir* far = scan.at({u"FAR.BIN"});
    ASSERT_TRUE(far);
    EXPECT_EQ(far->extentList, nullptr);
    NewDir* huge = scan.at({u"HUGE.BIN"});
    ASSERT_TRUE(huge);
    // Clusters run from 2 to 101, and 18 of them come before cluster 20, which leaves 82 although
    // the entry's size asks for over eight million.
    EXPECT_EQ(recovered::blockCount(huge), g.clusterCount - 18u); // from cluster 20 to the volume's end
    for (NewDir* file : {loop, out, huge})
        for (const ExtP* e = file->extentList; e; e = e->next)
            EXPECT_LE(e->startBlock + e->blockCount, g.clusterCount);

    // The repeated folder still appears as a node but is not entered again. The same holds for
    // BACK and for TWIN2, whose shared cluster was already listed under TWIN1.
    ASSERT_TRUE(scan.at({u"SELF", u"SELF"}));
    EXPECT_EQ(scan.at({u"SELF", u"SELF"})->childList, nullptr);
    ASSERT_TRUE(scan.at({u"A", u"B", u"BACK"}));
    EXPECT_EQ(scan.at({u"A", u"B", u"BACK"})->childList, nullptr);
    ASSERT_TRUE(scan.at({u"TWIN1", u"INSIDE.TXT"}));
    ASSERT_TRUE(scan.at({u"TWIN2"}));
    EXPECT_EQ(scan.at({u"TWIN2"})->childList, nullptr);
    ASSERT_TRUE(scan.at({u"DLOOP", u"NEXT.TXT"}));
    // 14 FILL entries plus NEXT make 15. Reading cluster 35 a second time around the loop would
    // raise the count.
    EXPECT_EQ(recovered::children(scan.at({u"DLOOP"})).size(), cb / 32 - 2 + 1);
    ASSERT_TRUE(scan.at({u"DOUT"}));
    ASSERT_TRUE(scan.at({u"NODOTS"}));
    EXPECT_EQ(scan.at({u"NODOTS"})->childList, nullptr);
}

TEST(FatRecoveryHostile, NestingDeeperThanTheBoundEnds) {
    TestApp app;
    FatImage image;
    // The 2-sector FAT has 512 entries, enough for cluster numbers up to 401 without enlarging it.
    image.clusters = 400;
    image.build();
    FatImage::entry(image.root(0), "D          ", 0x10, 2, 0);
    // Each folder holds the next one, so the root and folders 2 to 399 would give 399 levels with
    // a child if nothing limited the descent.
    for (uint32_t c = 2; c < 400; ++c) {
        image.folder(c, c == 2 ? 0 : c - 1);
        if (c + 1 < 402)
            FatImage::entry(image.cluster(c, 2), "D          ", 0x10, c + 1, 0);
    }
    Scan scan(image);
    ASSERT_TRUE(scan.result);
    size_t depth = 0;
    // Counts the nodes that have children, starting with the root, by following the first child at
    // each level.
    for (NewDir* d = scan.state.dirRoot; d && d->childList; d = d->childList->dir)
        ++depth;
    EXPECT_EQ(depth, FatRecovery::kMaxDepth);
}

TEST(FatRecoveryHostile, StopUnwindsWithWhatWasBuilt) {
    TestApp app;
    FatImage image;
    image.build();
    for (uint32_t i = 0; i < 10; ++i)
        FatImage::entry(image.root(i), "FILE    TXT", 0x20, 0, 0);
    TempDir dir;
    auto media = disk::media(dir, image.bytes);
    BTreeTableClass btree;
    // Already set before the pass starts, so none of the ten root entries may become a node, yet
    // the pass still reports success.
    std::atomic<bool> stop{true};
    FileSystemPassState state;
    state.dirRoot = recovered::makeRoot(&btree);
    state.stopTreeThread = [&] { return stop.load(); };
    FatRecovery pass(*media, state, "FAT16");
    EXPECT_TRUE(pass.startFATFileSystemRecovery());
    EXPECT_EQ(state.dirRoot->childList, nullptr);
    // Nothing else owns this tree. The checks above use EXPECT, which carries on after a failure,
    // so this call is still reached.
    TreeBuildingOps::freeNDir(state.dirRoot);
}

TEST(FatRecovery, LargeClustersReadBackExactly) {
    // 4096-byte volume sectors, 64 to a cluster (256 KiB), read on a 512-byte device: one
    // cluster is 512 device sectors, more than 8 bits hold.
    TestApp app;
    FatImage image;
    image.bytesPerSector = 4096;
    image.sectorsPerCluster = 64;
    image.fatSectors = 1;
    image.rootEntries = 128;
    image.clusters = 6;
    image.build();
    const uint32_t cb = image.clusterBytes();
    std::vector<uint8_t> payload(cb + 1000);
    // The values wrap at 256, giving a repeating byte pattern.
    std::iota(payload.begin(), payload.end(), 7);
    // Clusters 5 then 3: out of order, so the chain decides.
    std::memcpy(image.cluster(5), payload.data(), cb);
    // Cluster 6 stays zero, so a reader that ignored the chain and went on from 5 to 6 would
    // return zeros for the last 1000 bytes.
    std::memcpy(image.cluster(3), payload.data() + cb, 1000);
    image.fat(5, 3);
    image.fat(3, 0xFFFF);
    FatImage::entry(image.root(0), "BIG     BIN", 0x20, 5, static_cast<uint32_t>(payload.size()));
    Scan scan(image, 512);
    ASSERT_TRUE(scan.result);
    NewDir* big = scan.at({u"BIG.BIN"});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->sectorsPerBlock, 512u);
    EXPECT_EQ(recovered::readFile(*scan.media, big), payload);
}

TEST(FatRecovery, RootRegionEndsAfterItsPartlyFilledLastSector) {
    // 24 root entries fill one sector and half of the next: cluster 2 begins after both.
    TestApp app;
    FatImage image;
    image.rootEntries = 24;
    image.build();
    // Confirms the premise of the test. The data area then starts at sector 1 + 4 + 2 = 7;
    // rounding the root down would put it at 6 and miss the folder's dot entries.
    ASSERT_EQ(image.rootSectors(), 2u);
    FatImage::entry(image.root(0), "DOCS       ", 0x10, 2, 0);
    image.folder(2, 0);
    FatImage::entry(image.cluster(2, 2), "INNER   TXT", 0x20, 3, 5);
    image.fat(3, 0xFFFF);
    std::memcpy(image.cluster(3), "inner", 5);
    Scan scan(image);
    ASSERT_TRUE(scan.result);
    EXPECT_EQ(scan.pass->geometry().dataStart, image.dataSector());
    NewDir* inner = scan.at({u"DOCS", u"INNER.TXT"});
    ASSERT_TRUE(inner);
    EXPECT_EQ(recovered::readFile(*scan.media, inner), (std::vector<uint8_t>{'i', 'n', 'n', 'e', 'r'}));
}

TEST(FatRecovery, AttributesDecideWhatAnEntryIs) {
    TestApp app;
    FatImage image;
    image.build();
    struct Case {
        const char* name11;
        uint8_t attributes;
        const char16_t* shown;
        int type; // 0 no node
    };
    // The attribute byte is a set of bits: 0x10 makes a folder even alongside archive (0x30) or
    // hidden (0x12), while read-only, hidden and system bits leave a file a file. The label bit
    // 0x08 and the device bit 0x40 give no node.
    const Case cases[] = {
        {"PLAIN   TXT", 0x00, u"PLAIN.TXT", kFileType},  {"READONLYTXT", 0x21, u"READONLY.TXT", kFileType},
        {"SYSTEM  SYS", 0x26, u"SYSTEM.SYS", kFileType}, {"ARCHIVED   ", 0x30, u"ARCHIVED", kFolderType},
        {"HIDDEN     ", 0x12, u"HIDDEN", kFolderType},   {"LABEL      ", 0x08, u"LABEL", 0},
        {"DEVICE  BIN", 0x40, u"DEVICE.BIN", 0},
    };
    uint32_t slot = 0;
    for (const Case& c : cases)
        FatImage::entry(image.root(slot++), c.name11, c.attributes, 0, 0);
    Scan scan(image);
    ASSERT_TRUE(scan.result);
    for (const Case& c : cases) {
        NewDir* node = scan.at({c.shown});
        // A missing node counts as type 0, so one comparison covers both absence and the wrong
        // type.
        EXPECT_EQ(node ? node->fileType : 0, c.type) << c.name11;
    }
}

TEST(FatRecoveryHostile, DamagedCorpusVolumesNeverCrash) {
    // Random bytes written over the boot sector, the FATs and the directories of a real
    // volume, a hundred times over: the pass ends every time, with whatever it still finds.
    VEMLO_CORPUS_IMAGE(path, "fat12");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    ASSERT_EQ(original.size(), corpus::fsManifest("fat12")["image_size"].get<size_t>());
    // The fixed seed repeats the same damage on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(10);
    for (int round = 0; round < 100; ++round) {
        TestApp app;
        FatImage image;
        // Starts again from the intact volume, so damage does not build up across rounds. build()
        // is not called, and the layout fields and their helpers do not describe this image; only
        // its bytes are used.
        image.bytes = original;
        const int hits = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < hits; ++i) {
            // Mostly the first 80 KiB (boot sector, FATs, root, first folders); the boot
            // sector's fields now and then.
            const size_t at = (random() % 4 == 0) ? random() % 64 : random() % 80000;
            // Offsets reach 79,999 and are not checked against the size, so the corpus image has
            // to be at least 80,000 bytes long.
            image.bytes[at] = static_cast<uint8_t>(random());
        }
        Scan scan(image, 512, "FAT12");
        const auto all = recovered::descendants(scan.state.dirRoot);
        // The result is not checked, since damage may or may not make the volume unreadable. What
        // must hold either way is that the pass's own count matches the nodes actually in the
        // tree.
        EXPECT_EQ(scan.state.entryCount, all.size()) << round;
    }
}
