#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "common/Keys.h"
#include "core/Volume.h"
#include "device/DMedia.h"
#include "filesystems/exfat/ExFatRecovery.h"
#include "formats/exfat/MainBootSector.h"
#include "support/Corpus.h"
#include "support/DiskFixture.h"
#include "support/LittleEndian.h"
#include "support/RecoveredTree.h"
#include "support/TestApp.h"
#include "tree/NewDir.h"

using recovered::utf16;
using recovered::utf8;

namespace {

// One exFAT volume scanned with its device's sector size.
struct ExFatScan {
    std::unique_ptr<DMedia> media;
    BTreeTableClass btree;
    FileSystemPassState state;
    std::atomic<bool> stop{false};
    std::optional<ExFatRecovery> pass;

    ExFatScan(const std::filesystem::path& image, uint32_t sectorSize, uint64_t offset, uint64_t size) {
        media = disk::media(image, static_cast<int>(sectorSize));
        media->setHPlusVolStart(offset / sectorSize);
        media->setSizeInSect(size / sectorSize);
        state.stopTreeThread = [this] { return stop.load(); };
        state.dirRoot = recovered::makeRoot(&btree);
        state.btree = &btree;
        pass.emplace(*media, state);
    }
    ~ExFatScan() { TreeBuildingOps::freeNDir(state.dirRoot); }

    NewDir* find(const std::string& path) const { return recovered::find(state.dirRoot, path); }
    bool bytesMatch(const NewDir* file, const nlohmann::json& entry) const {
        const auto bytes = recovered::readFile(*media, file);
        return bytes && recovered::sha256(*bytes) == entry["sha256"].get<std::string>();
    }
};

// A small exFAT volume in memory: 512-byte sectors, FAT at sector 8, heap at sector 16,
// bitmap in cluster 2, root directory in cluster 4.
struct ExFatImage {
    uint32_t bytesShift = 9;
    uint32_t clusterShift = 0;
    uint32_t clusters = 60;
    uint32_t fatOffset = 8;
    uint32_t heapOffset = 16;
    std::vector<uint8_t> bytes;

    uint32_t sector() const { return 1u << bytesShift; }
    uint32_t clusterBytes() const { return sector() << clusterShift; }
    std::vector<uint8_t> bootSector(uint32_t rootCluster = 4) const {
        std::vector<uint8_t> boot(512, 0);
        uint8_t* b = boot.data();
        b[0] = 0xEB;
        b[1] = 0x76;
        b[2] = 0x90;
        std::memcpy(b + 3, "EXFAT   ", 8);
        putLE32(b + 80, fatOffset);
        putLE32(b + 84, heapOffset - fatOffset);
        putLE32(b + 88, heapOffset);
        putLE32(b + 92, clusters);
        putLE32(b + 96, rootCluster);
        b[108] = static_cast<uint8_t>(bytesShift);
        b[109] = static_cast<uint8_t>(clusterShift);
        b[110] = 1;
        b[510] = 0x55;
        b[511] = 0xAA;
        return boot;
    }
    ExFatImage& build() {
        bytes.assign(
            static_cast<size_t>(heapOffset) * sector() + static_cast<size_t>(clusters) * clusterBytes(), 0);
        const auto boot = bootSector();
        std::copy(boot.begin(), boot.end(), bytes.begin());
        fat(2, 0xFFFFFFFF);
        fat(4, 0xFFFFFFFF);
        used(2);
        used(4);
        // The root's first slots: the bitmap entry.
        uint8_t* bitmap = cluster(4);
        bitmap[0] = 0x81;
        putLE32(bitmap + 20, 2);
        putLE64(bitmap + 24, (clusters + 7) / 8);
        return *this;
    }
    uint8_t* cluster(uint32_t c, uint32_t slot = 0) {
        return bytes.data() + static_cast<size_t>(heapOffset) * sector() +
               static_cast<size_t>(c - 2) * clusterBytes() + 32 * slot;
    }
    void fat(uint32_t c, uint32_t v) {
        putLE32(bytes.data() + static_cast<size_t>(fatOffset) * sector() + 4 * c, v);
    }
    void used(uint32_t c) { cluster(2)[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8)); }

    // An entry set at the slot; returns the slots it takes.
    static uint32_t entrySet(uint8_t* at, uint8_t type, bool folder, const std::u16string& name,
                             uint32_t first, uint64_t length, bool contiguous = true, uint8_t count = 0) {
        const uint32_t nameEntries = static_cast<uint32_t>((name.size() + 14) / 15);
        std::memset(at, 0, 32 * (2 + nameEntries));
        at[0] = type;
        at[1] = count ? count : static_cast<uint8_t>(1 + nameEntries);
        putLE16(at + 4, folder ? 0x10 : 0x20);
        putLE32(at + 8, 0x5A2B6C3D);
        putLE32(at + 12, 0x5A2C0000);
        uint8_t* stream = at + 32;
        stream[0] = type == 0x85 ? 0xC0 : 0x40;
        stream[1] = static_cast<uint8_t>(0x01 | (contiguous ? 0x02 : 0));
        stream[3] = static_cast<uint8_t>(name.size());
        putLE64(stream + 8, length);
        putLE32(stream + 20, first);
        putLE64(stream + 24, length);
        for (uint32_t i = 0; i < nameEntries; ++i) {
            uint8_t* n = at + 64 + 32 * i;
            n[0] = type == 0x85 ? 0xC1 : 0x41;
            for (uint32_t k = 0; k < 15 && 15 * i + k < name.size(); ++k)
                putLE16(n + 2 + 2 * k, name[15 * i + k]);
        }
        return 2 + nameEntries;
    }
};

struct FixtureScan {
    TempDir dir;
    std::unique_ptr<ExFatScan> scan;
    bool result = false;
    FixtureScan(const ExFatImage& image, bool formatted = false, uint32_t deviceSector = 512) {
        writeFile(dir / "exfat.img", image.bytes);
        scan = std::make_unique<ExFatScan>(dir / "exfat.img", deviceSector, 0, image.bytes.size());
        result = formatted ? scan->pass->startExFATFormattedFileSystemRecovery()
                           : scan->pass->startExFATFileSystemRecovery();
    }
    NewDir* at(const std::string& path) const { return scan->find(path); }
};

} // namespace

TEST(ExFatRecovery, CorpusVolumesGiveExistingAndDeletedFilesByteExact) {
    struct Case {
        const char* image;
        size_t volume;
    };
    // Every intact exFAT volume, plain or inside a partition map.
    std::vector<Case> cases;
    for (const char* image : {"exfat", "mbr", "gpt"}) {
        const auto manifest = corpus::fsManifest(image);
        for (size_t i = 0; manifest.is_object() && i < manifest["volumes"].size(); ++i)
            if (manifest["volumes"][i]["fs"] == "exFAT")
                cases.push_back({image, i});
    }
    for (const Case& c : cases) {
        VEMLO_CORPUS_IMAGE(image, c.image);
        TestApp app;
        const auto manifest = corpus::fsManifest(c.image);
        const auto& volume = manifest["volumes"][c.volume];
        ExFatScan scan(image, volume["sector_size"], volume["offset"], volume["size"]);
        ASSERT_TRUE(scan.pass->startExFATFileSystemRecovery()) << c.image;
        EXPECT_EQ(scan.pass->sectorsPerCluster() * volume["sector_size"].get<uint32_t>(),
                  volume["block_size"].get<uint32_t>());
        int existing = 0, existingFound = 0, deleted = 0, deletedFound = 0;
        for (const auto& e : volume["entries"]) {
            const std::string path = e["path"];
            const std::string state = e["state"];
            NewDir* node = scan.find(path);
            if (e["type"] == "dir") {
                ASSERT_TRUE(node) << c.image << " " << path;
                EXPECT_EQ(node->deleted, state == "deleted" ? 1 : 0) << path;
                continue;
            }
            const bool intactDeleted = state == "deleted" && e["intact"].get<bool>();
            if (state != "existing" && !intactDeleted)
                continue;
            (intactDeleted ? deleted : existing)++;
            const bool exact = node && scan.bytesMatch(node, e);
            (intactDeleted ? deletedFound : existingFound) += exact ? 1 : 0;
            // A deleted fragmented file has lost its chain: only its first run can be guessed.
            if (intactDeleted && e["fragmented"].get<bool>())
                continue;
            ASSERT_TRUE(node) << c.image << " " << path;
            EXPECT_EQ(node->deleted, intactDeleted ? 1 : 0) << path;
            EXPECT_EQ(node->fileSize, e["size"].get<uint64_t>()) << path;
            EXPECT_TRUE(exact) << c.image << " " << path << " bytes differ";
        }
        std::cout << c.image << " exFAT: existing " << existingFound << "/" << existing << ", deleted intact "
                  << deletedFound << "/" << deleted << "\n";
        EXPECT_EQ(existingFound, existing);
        EXPECT_EQ(scan.state.dirLostFiles, nullptr);
    }
}

TEST(ExFatRecovery, FormattedVolumeGivesItsOldFoldersUnderLostFiles) {
    // A volume formatted over: the new root holds one file; the old folder "DCIM" (cluster 20)
    // with its sub-folder "100CANON" (21) and their files lie in clusters the bitmap calls free.
    TestApp app;
    ExFatImage image;
    image.clusterShift = 3;
    image.build();
    const uint32_t cb = image.clusterBytes();
    ExFatImage::entrySet(image.cluster(4, 3), 0x85, false, u"fresh.bin", 10, 6);
    image.used(10);
    std::memcpy(image.cluster(10), "fresh!", 6);
    ExFatImage::entrySet(image.cluster(20, 0), 0x85, true, u"100CANON", 21, cb);
    ExFatImage::entrySet(image.cluster(20, 3), 0x85, false, u"notes about the trip.txt", 25, 11);
    ExFatImage::entrySet(image.cluster(21, 0), 0x85, false, u"IMG_0002.JPG", 22, cb + 100);
    std::vector<uint8_t> photo(cb + 100);
    std::iota(photo.begin(), photo.end(), 1);
    std::memcpy(image.cluster(22), photo.data(), photo.size());
    std::memcpy(image.cluster(25), "hello again", 11);

    FixtureScan scan(image, true);
    ASSERT_TRUE(scan.result);
    NewDir* lost = scan.scan->state.dirLostFiles;
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->nodeID, kLostFilesNodeID);
    EXPECT_EQ(lost->parentID, kRootNodeID);
    EXPECT_EQ(lost->deleted, 1);
    EXPECT_EQ(NewDirOps::pathNameOfDir(lost), u"/Root");
    EXPECT_EQ(scan.at("/Lost Files"), lost);
    ASSERT_TRUE(scan.at("/fresh.bin"));
    EXPECT_EQ(scan.at("/fresh.bin")->deleted, 0);

    NewDir* jpeg = scan.at("/Lost Files/100CANON/IMG_0002.JPG");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->deleted, 1);
    EXPECT_EQ(recovered::readFile(*scan.scan->media, jpeg), photo);
    NewDir* notes = scan.at("/Lost Files/notes about the trip.txt");
    ASSERT_TRUE(notes);
    const std::string text = "hello again";
    EXPECT_EQ(recovered::readFile(*scan.scan->media, notes), std::vector<uint8_t>(text.begin(), text.end()));
    // Cluster 21 was reached through its folder's entry: the sweep does not list it again.
    EXPECT_EQ(recovered::children(lost).size(), 2u);
}

TEST(ExFatRecovery, CorpusReformattedVolume) {
    VEMLO_CORPUS_IMAGE(image, "exfat_reformat");
    TestApp app;
    const auto manifest = corpus::fsManifest("exfat_reformat");
    const auto& volume = manifest["volumes"][0];
    ExFatScan scan(image, volume["sector_size"], volume["offset"], volume["size"]);
    ASSERT_TRUE(scan.pass->startExFATFormattedFileSystemRecovery());
    ASSERT_TRUE(scan.state.dirLostFiles);
    const auto below = recovered::descendants(scan.state.dirLostFiles);
    int old = 0, found = 0;
    for (const auto& e : volume["entries"]) {
        if (e["type"] != "file")
            continue;
        const std::string path = e["path"];
        if (e["state"] == "existing") {
            NewDir* node = scan.find(path);
            ASSERT_TRUE(node) << path;
            EXPECT_TRUE(scan.bytesMatch(node, e)) << path;
            continue;
        }
        if (!e["intact"].get<bool>())
            continue;
        ++old;
        const std::u16string name = utf16(path.substr(path.rfind('/') + 1));
        found += std::any_of(below.begin(), below.end(), [&](NewDir* d) {
            return d->fileType == kFileType && NewDirOps::fileNameOfDir(d) == name && scan.bytesMatch(d, e);
        });
    }
    // The two files written after the format took the clusters of the old folders' directories
    // (no old name is left anywhere on this image), so nothing reaches the old files' data.
    std::cout << "exfat_reformat: old files under Lost Files " << found << "/" << old << "\n";
    for (NewDir* d : below)
        EXPECT_LE(d->fileSize, volume["size"].get<uint64_t>());
}

TEST(ExFatRecoveryHostile, UnusableBootSectorsListNothing) {
    struct Case {
        const char* what;
        std::function<void(ExFatImage&)> damage;
    };
    const Case cases[] = {
        {"sector shift 0", [](ExFatImage& i) { i.bytes[108] = 0; }},
        {"sector shift 13", [](ExFatImage& i) { i.bytes[108] = 13; }},
        {"sector shift 255", [](ExFatImage& i) { i.bytes[108] = 255; }},
        {"cluster shift beyond 32 MiB", [](ExFatImage& i) { i.bytes[109] = 17; }},
        {"cluster shift 255", [](ExFatImage& i) { i.bytes[109] = 255; }},
        {"another name", [](ExFatImage& i) { i.bytes[3] = 'N'; }},
        {"must-be-zero area used", [](ExFatImage& i) { i.bytes[11] = 1; }},
        {"no signature", [](ExFatImage& i) { i.bytes[510] = 0; }},
        {"heap beyond the volume", [](ExFatImage& i) { putLE32(&i.bytes[88], 0x7FFFFFFF); }},
        {"no FAT offset", [](ExFatImage& i) { putLE32(&i.bytes[80], 0); }},
        {"4 KiB sectors put the heap past the end", [](ExFatImage& i) { i.bytes[108] = 12; }},
    };
    for (const Case& c : cases) {
        TestApp app;
        ExFatImage image;
        image.build();
        ExFatImage::entrySet(image.cluster(4, 3), 0x05, false, u"gone.txt", 10, 100);
        c.damage(image);
        FixtureScan scan(image, true);
        EXPECT_TRUE(scan.result) << c.what; // the formatted pass always ends "done"
        EXPECT_EQ(scan.scan->state.dirRoot->childList, nullptr) << c.what;
        FixtureScan plain(image);
        EXPECT_FALSE(plain.result) << c.what;
    }

    // Two FATs: the volume is listed all the same.
    TestApp app;
    ExFatImage twoFats;
    twoFats.build();
    twoFats.bytes[110] = 2;
    ExFatImage::entrySet(twoFats.cluster(4, 3), 0x05, false, u"gone.txt", 10, 100);
    FixtureScan scan(twoFats);
    EXPECT_TRUE(scan.result);
    EXPECT_TRUE(scan.at("/gone.txt"));
}

TEST(ExFatRecoveryHostile, StrayLinksAndBadSetsEndCleanly) {
    TestApp app;
    ExFatImage image;
    image.clusterShift = 3;
    image.build();
    const uint32_t cb = image.clusterBytes();
    uint32_t slot = 3;
    auto add = [&](uint8_t type, bool folder, const std::u16string& name, uint32_t first, uint64_t length,
                   bool contiguous = true, uint8_t count = 0) {
        slot += ExFatImage::entrySet(image.cluster(4, slot), type, folder, name, first, length, contiguous,
                                     count);
    };
    // A folder that contains itself; one whose chain loops; a first cluster past the volume.
    add(0x85, true, u"self", 10, cb);
    image.used(10);
    ExFatImage::entrySet(image.cluster(10, 0), 0x85, true, u"self", 10, cb);
    add(0x85, true, u"loop", 11, 2 * cb, false);
    image.used(11);
    image.used(12);
    image.fat(11, 12);
    image.fat(12, 11);
    ExFatImage::entrySet(image.cluster(12, 0), 0x85, false, u"in second.txt", 20, 10);
    add(0x85, true, u"far", 0xFFFFFF00, cb);
    // Files: one that claims gigabytes, one past the volume, a chained one whose chain loops.
    add(0x05, false, u"huge.bin", 30, 0xFFFFFFFFFFull);
    add(0x05, false, u"faraway.bin", 0x7FFFFFFF, 100);
    add(0x85, false, u"looped.bin", 40, 5 * cb, false);
    image.used(40);
    image.used(41);
    image.fat(40, 41);
    image.fat(41, 40);
    // Sets the format rules out: 19 secondaries, a stream with a reserved byte set, a set
    // running past the cluster's end. A set with one secondary has no name.
    add(0x05, false, u"nineteen.txt", 20, 10, true, 19);
    const uint32_t reservedAt = slot;
    add(0x05, false, u"reserved.txt", 20, 10);
    image.cluster(4, reservedAt + 1)[2] = 1;
    add(0x05, false, u"", 20, 10, true, 1);
    ExFatImage::entrySet(image.cluster(4, cb / 32 - 2), 0x05, false, u"cut off at the end.txt", 20, 10);
    // In a folder of two clusters a set may go on from the first into the second.
    add(0x85, true, u"wide", 45, 2 * cb);
    image.used(45);
    image.used(46);
    std::vector<uint8_t> set(4 * 32);
    ExFatImage::entrySet(set.data(), 0x85, false, u"across the boundary.txt", 20, 10);
    std::memcpy(image.cluster(45, cb / 32 - 1), set.data(), 32);
    std::memcpy(image.cluster(46, 0), set.data() + 32, 3 * 32);

    FixtureScan scan(image);
    ASSERT_TRUE(scan.result);
    ASSERT_TRUE(scan.at("/self/self"));
    EXPECT_EQ(scan.at("/self/self")->childList, nullptr);
    ASSERT_TRUE(scan.at("/loop/in second.txt"));
    ASSERT_TRUE(scan.at("/far"));
    EXPECT_EQ(scan.at("/far")->childList, nullptr);
    NewDir* huge = scan.at("/huge.bin");
    ASSERT_TRUE(huge);
    const uint64_t heapEnd = 16 + 60 * 8;
    ASSERT_TRUE(huge->extentList);
    EXPECT_EQ(huge->extentList->startBlock + recovered::blockCount(huge), heapEnd);
    ASSERT_TRUE(scan.at("/faraway.bin"));
    EXPECT_EQ(scan.at("/faraway.bin")->extentList, nullptr);
    ASSERT_TRUE(scan.at("/looped.bin"));
    EXPECT_EQ(recovered::blockCount(scan.at("/looped.bin")), 2u * 8u); // its two clusters, once each
    EXPECT_FALSE(scan.at("/nineteen.txt"));
    EXPECT_FALSE(scan.at("/reserved.txt"));
    EXPECT_FALSE(scan.at("/cut off at the end.txt"));
    EXPECT_TRUE(scan.at("/wide/across the boundary.txt"));
    const auto all = recovered::children(scan.scan->state.dirRoot);
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](NewDir* d) { return NewDirOps::fileNameOfDir(d).empty(); }),
        1);
}

TEST(ExFatRecoveryHostile, NestingDeeperThanTheBoundEnds) {
    TestApp app;
    ExFatImage image;
    image.clusters = 200;
    image.build();
    ExFatImage::entrySet(image.cluster(4, 3), 0x85, true, u"d", 10, 512);
    for (uint32_t c = 10; c < 200; ++c) {
        image.used(c);
        ExFatImage::entrySet(image.cluster(c, 0), 0x85, true, u"d", c + 1, 512);
    }
    FixtureScan scan(image);
    size_t depth = 0;
    for (NewDir* d = scan.scan->state.dirRoot; d && d->childList; d = d->childList->dir)
        ++depth;
    EXPECT_EQ(depth, ExFatRecovery::kMaxDepth);
}

TEST(ExFatRecovery, LargeClustersAndTheLastBitmapByte) {
    // 128 KiB clusters on 512-byte sectors (256 sectors, more than 8 bits hold), 13 clusters:
    // the bitmap's last byte holds 5 bits.
    TestApp app;
    ExFatImage image;
    image.clusterShift = 8;
    image.clusters = 13;
    image.build();
    const uint32_t cb = image.clusterBytes();
    std::vector<uint8_t> payload(cb + 777);
    std::iota(payload.begin(), payload.end(), 3);
    // A live file chained over clusters 9 then 5.
    std::memcpy(image.cluster(9), payload.data(), cb);
    std::memcpy(image.cluster(5), payload.data() + cb, 777);
    image.fat(9, 5);
    image.fat(5, 0xFFFFFFFF);
    image.used(9);
    image.used(5);
    ExFatImage::entrySet(image.cluster(4, 3), 0x85, false, u"big.bin", 9, payload.size(), false);
    // Free cluster 14, the last: an old directory cluster with one file in free cluster 13.
    ExFatImage::entrySet(image.cluster(14, 0), 0x85, false, u"old.txt", 13, 5);
    std::memcpy(image.cluster(13), "hello", 5);

    FixtureScan scan(image, true);
    ASSERT_TRUE(scan.result);
    EXPECT_EQ(scan.scan->pass->sectorsPerCluster(), 256u);
    NewDir* big = scan.at("/big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(recovered::readFile(*scan.scan->media, big), payload);
    NewDir* old = scan.at("/Lost Files/old.txt");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->deleted, 1);
    EXPECT_EQ(recovered::readFile(*scan.scan->media, old), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));

    // Marked used, the same cluster is never read.
    image.used(14);
    FixtureScan usedScan(image, true);
    EXPECT_FALSE(usedScan.at("/Lost Files/old.txt"));
}

TEST(ExFatRecovery, TreeScanEntryOnAGptPartition) {
    // The tree scan of the GPT image's basic-data exFAT partition runs the formatted-volume
    // pass; the live files come back through the Volume's own reader.
    VEMLO_CORPUS_IMAGE(image, "gpt");
    TestApp app;
    const auto manifest = corpus::fsManifest("gpt");
    const auto found = std::find_if(manifest["volumes"].begin(), manifest["volumes"].end(),
                                    [](const auto& v) { return v["fs"] == "exFAT"; });
    ASSERT_NE(found, manifest["volumes"].end());
    const auto& volume = *found;
    const uint64_t sectorSize = volume["sector_size"];
    auto v = Volume::initWithDictionary(disk::partitionDict(
        image, sectorSize, volume["offset"], volume["size"], "DEV_EXFAT", keys::kContentExFAT));
    ASSERT_TRUE(v);
    v->startMakingTree(Value(Value::Array{Value(keys::kNormalScan), Value(0), Value::array()}));
    ASSERT_TRUE(v->dirRoot);
    ASSERT_TRUE(v->dirLostFiles);
    EXPECT_EQ(v->fat.u8SectorPerCluster * volume["sector_size"].get<uint32_t>(),
              volume["block_size"].get<uint32_t>());
    EXPECT_FALSE(v->fat.ABMData.empty());
    ASSERT_TRUE(v->fat.mbs && v->fat.abm);
    EXPECT_EQ(v->fat.mbs->file_system_name(), "EXFAT   ");
    EXPECT_EQ(v->fat.abm->entry_type(), 0x81);
    int existing = 0;
    for (const auto& e : volume["entries"])
        existing += e["type"] == "file" && e["state"] == "existing";
    EXPECT_EQ(recovered::checkExistingFiles(*v, v->dirRoot, volume), existing);
    TreeBuildingOps::freeNDir(v->dirRoot);
}

TEST(ExFatRecoveryHostile, DamagedCorpusVolumeNeverCrashes) {
    // Random bytes over the boot sector, the FAT, the bitmap and the directories of the real
    // volume, a hundred times over; both passes end every time.
    VEMLO_CORPUS_IMAGE(path, "exfat");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    ASSERT_EQ(original.size(), corpus::fsManifest("exfat")["image_size"].get<size_t>());
    // Boot sector, the FAT, the heap's first clusters (bitmap, up-case, root, folders), where
    // the volume's own boot sector puts them.
    const auto mbs = MainBootSector::initMBSWithData(std::span<const uint8_t>(original).first(512));
    ASSERT_TRUE(mbs);
    const size_t sector = size_t{1} << mbs->bytes_per_sector();
    const std::pair<size_t, size_t> regions[] = {
        {0, 120}, {mbs->fat_offset() * sector, 2048}, {mbs->cluster_heap_offset() * sector, 65536}};
    std::mt19937 random(142);
    for (int round = 0; round < 100; ++round) {
        TestApp app;
        ExFatImage image;
        image.bytes = original;
        const int hits = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < hits; ++i) {
            const auto& [begin, length] = regions[random() % 3];
            image.bytes[begin + random() % length] = static_cast<uint8_t>(random());
        }
        FixtureScan scan(image, round % 2 == 0);
        const auto all = recovered::descendants(scan.scan->state.dirRoot);
        uint32_t folders = 0;
        for (NewDir* d : all)
            folders += d->fileType == kFolderType;
        EXPECT_EQ(scan.scan->state.folderCount, folders) << round;
    }
}

TEST(ExFatRecovery, NamesEndAtTheStreamEntrysNameLength) {
    // The last name entry of a set holds characters behind the name (a longer name written
    // there before): the name is as long as the stream entry says, no longer. A name may also
    // fill its last entry to the end.
    TestApp app;
    ExFatImage image;
    image.build();
    struct Case {
        std::u16string name;
        std::u16string behind;
    } cases[] = {
        {u"a.txt", u"old tail"}, {u"fifteen chars!!", u""}, {u"nineteen units long", u"-stale rest"}};
    uint32_t slot = 3;
    for (const Case& c : cases) {
        uint8_t* set = image.cluster(4, slot);
        slot += ExFatImage::entrySet(set, 0x85, false, c.name, 0, 0);
        const std::u16string whole = c.name + c.behind;
        const size_t entries = (c.name.size() + 14) / 15;
        for (size_t k = c.name.size(); k < std::min(whole.size(), entries * 15); ++k)
            putLE16(set + 64 + 32 * (k / 15) + 2 + 2 * (k % 15), whole[k]);
    }
    FixtureScan scan(image);
    ASSERT_TRUE(scan.result);
    std::vector<std::u16string> names;
    for (NewDir* d : recovered::children(scan.scan->state.dirRoot))
        names.push_back(NewDirOps::fileNameOfDir(d));
    EXPECT_EQ(names, (std::vector<std::u16string>{cases[0].name, cases[1].name, cases[2].name}));
}

TEST(ExFatRecoveryHostile, LengthsPastTheVolumeAreCutAndCountedIncomplete) {
    TestApp app;
    ExFatImage image;
    image.clusterShift = 3;
    image.build();
    const uint64_t cb = image.clusterBytes();
    uint32_t slot = 3;
    // A deleted file from cluster 30 and a live chained one of two clusters, both claiming
    // far more than the 60 clusters hold; one that fits exactly.
    slot +=
        ExFatImage::entrySet(image.cluster(4, slot), 0x05, false, u"deleted huge.bin", 30, 0xFFFFFFFFFFull);
    slot +=
        ExFatImage::entrySet(image.cluster(4, slot), 0x85, false, u"chained huge.bin", 40, UINT64_MAX, false);
    image.used(40);
    image.used(41);
    image.fat(40, 41);
    image.fat(41, 0xFFFFFFFF);
    slot += ExFatImage::entrySet(image.cluster(4, slot), 0x05, false, u"fits.bin", 2, 60 * cb);
    FixtureScan scan(image);
    ASSERT_TRUE(scan.result);
    NewDir* deleted = scan.at("/deleted huge.bin");
    NewDir* chained = scan.at("/chained huge.bin");
    NewDir* fits = scan.at("/fits.bin");
    ASSERT_TRUE(deleted && chained && fits);
    // From its first cluster to the heap's end; a chained file no more than the whole heap.
    EXPECT_EQ(deleted->fileSize, (60 - 28) * cb);
    EXPECT_EQ(recovered::blockCount(deleted) * 512, deleted->fileSize);
    EXPECT_EQ(chained->fileSize, 60 * cb);
    EXPECT_EQ(recovered::blockCount(chained), 2u * 8u);
    EXPECT_EQ(fits->fileSize, 60 * cb);
    EXPECT_EQ(scan.scan->state.incompleteFiles, 2u);
    EXPECT_EQ(scan.scan->state.dataSize, deleted->fileSize + chained->fileSize + fits->fileSize);
    EXPECT_EQ(scan.scan->state.dirRoot->fileSize, scan.scan->state.dataSize);
}

TEST(ExFatRecoveryHostile, FolderSizeSumsStopAtTheirLargestValue) {
    // 32 MiB clusters, 2^26 of them (2 PiB, all but the first sectors past the image's end):
    // each of 10,000 live files may be as long as the heap, 2^51 bytes, together more than
    // 2^64. Their first cluster is none, so no extents are made.
    TestApp app;
    TempDir dir;
    ExFatImage image;
    image.clusterShift = 16;
    image.clusters = 1u << 26;
    const uint64_t cb = image.clusterBytes();
    const uint32_t files = 10000;
    std::vector<uint8_t> bytes(static_cast<size_t>(image.heapOffset) * image.sector() + 32 * 3 * files, 0);
    const auto boot = image.bootSector(2);
    std::copy(boot.begin(), boot.end(), bytes.begin());
    // The root directory in cluster 2, one cluster long; no bitmap entry (it would be 8 MiB).
    uint8_t* root = bytes.data() + static_cast<size_t>(image.heapOffset) * image.sector();
    for (uint32_t i = 0; i < files; ++i)
        ExFatImage::entrySet(root + 3 * 32 * i, 0x85, false, u"f", 0, UINT64_MAX, false);
    writeFile(dir / "huge.img", bytes);
    const uint64_t claimed = static_cast<uint64_t>(image.heapOffset) * image.sector() + image.clusters * cb;
    ExFatScan scan(dir / "huge.img", 512, 0, claimed);
    ASSERT_TRUE(scan.pass->startExFATFileSystemRecovery());
    const auto all = recovered::children(scan.state.dirRoot);
    ASSERT_EQ(all.size(), files);
    EXPECT_EQ(all[0]->fileSize, image.clusters * cb);
    EXPECT_EQ(scan.state.incompleteFiles, files);
    EXPECT_EQ(scan.state.dataSize, UINT64_MAX);
    EXPECT_EQ(scan.state.dirRoot->fileSize, UINT64_MAX);
}
